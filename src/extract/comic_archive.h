#pragma once
// Comic-book archives (.cbz ZIP, .cbr RAR, .cb7 7z) and other archives, read in
// process through libarchive under time budgets and size caps: member lists,
// the page images in reading order, ComicInfo.xml metadata, a cover thumbnail and
// a one-page-per-image PDF for previewing. Stateless; safe on any thread.
//
// Member names are '/'-separated paths inside the archive. Links, devices and
// names that would leave the archive (".." components, absolute paths) are never
// listed, read or written.

#include <optional>
#include <string>
#include <vector>

#include "extract/bitmap.h"
#include "extract/zip_archive.h"

namespace orvane::ComicArchive {

// Files larger than this get no preview.
inline constexpr std::uint64_t kMaxPreviewArchiveBytes = 1'073'741'824;  // 1 GiB

// The member file names in archive order; empty on any failure (`error` says which).
// Not valid UTF-8 names make the whole list empty.
std::vector<std::string> entries(const std::string& path, ArchiveError* error = nullptr);

// The page images in file-manager order of their whole names (folders included,
// digit runs by value); hidden files and "__MACOSX/" companions left out.
std::vector<std::string> pageEntries(const std::string& path);

// Unpacks every member beneath `destination` (made when missing). True when the
// whole archive was written within its budget; the caller removes the folder.
bool extractAll(const std::string& path, const std::string& destination, ArchiveError* error = nullptr);

// One line "Key: value" per filled ComicInfo.xml key, in the fixed key order; absent
// without such a member or filled keys.
std::optional<std::string> metadataText(const std::string& path);

// The first page, decoded upright with its longest side at most `maxPixel`.
std::optional<Bitmap> cover(const std::string& path, int maxPixel);

// A PDF with one page per page image, each page 1000 points high; JPEG pages are
// embedded as stored. Absent without pages, or for archives above 1 GiB.
std::optional<std::string> previewPDF(const std::string& path);

}  // namespace orvane::ComicArchive
