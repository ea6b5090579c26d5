#pragma once
// Why reading or writing in the shared sync folder failed, worded for the
// person: the first sentence says what happened and names no path (the status
// bar shows it alone), the next what to do, and the place follows in
// parentheses, whole.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace orvane {

// `code` is what the file system answered; `where` the file or folder it
// answered for; `retry` the button that tries again ("Sync Now").
std::string syncFolderFailure(const std::error_code& code, const std::filesystem::path& where,
                              std::string_view retry);

// The sync folder the person chose is not there (an unmounted drive, a
// disconnected share, a folder moved away).
std::string syncFolderGone(const std::filesystem::path& chosen, std::string_view retry);

// The first sentence of `text`: up to and including the first ".", "?" or "!"
// that a space or the end follows, outside “quotes” and (parentheses), so
// that a name or a path never ends it. The whole text when it has one sentence.
std::string firstSentence(std::string_view text);

}  // namespace orvane
