#pragma once
// Files on the clipboard in the forms desktop file managers write and read:
// "text/uri-list" (one URI a line), the copied-files list of GNOME-style file
// managers ("copy" then the URIs), and the paths as plain text. The clipboard
// itself belongs to the window; these values travel to and from it.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// The clipboard's contents, by MIME type.
using ClipboardData = std::map<std::string, std::string>;

namespace FileClipboard {
inline constexpr std::string_view kUriList = "text/uri-list";
inline constexpr std::string_view kCopiedFiles = "x-special/gnome-copied-files";
inline constexpr std::string_view kPlainText = "text/plain";
// The types a paste looks at, in the order they are tried.
inline constexpr std::string_view kPasteTypes[] = {kCopiedFiles, kUriList};
// Longer clipboard contents of a type are not read.
inline constexpr std::size_t kMaxBytes = std::size_t{8} << 20;

// The three forms for these absolute paths; empty when there are none.
ClipboardData encode(const std::vector<std::string>& paths);
// The local files the clipboard names: the copied-files list when there is
// one, else the URI list. Comments, other schemes, other hosts, relative
// paths and contents over the size cap are skipped; order is kept, repeats
// dropped.
std::vector<std::string> decode(const ClipboardData& data);
}  // namespace FileClipboard

}  // namespace orvane
