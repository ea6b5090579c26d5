#pragma once
// Reading members of an archive: ZIP containers (DOCX, ODT, EPUB, office files,
// comic books) and, when asked, every format libarchive reads (RAR, 7z, tar with
// its compressions). The archive is hostile: member counts, member sizes, the
// total inflated and the time spent are capped, and members whose names climb out
// of the archive (".." components, absolute paths) are never returned. Only
// regular files are members: links, devices and folders are never followed or made.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct ZipLimits {
    // More members than this and the archive is refused as a whole.
    std::size_t maxEntries = 20'000;
    // A wanted member larger than this (as declared or as read) is refused.
    std::size_t maxEntryBytes = 256u << 20;
    // All wanted members together may not hold more than this.
    std::size_t maxTotalBytes = 1024u << 20;
    // Give up after this much monotonic time; zero means no limit.
    std::chrono::milliseconds budget{0};
    // Read every archive format libarchive knows, not only ZIP.
    bool anyFormat = false;
};

// Why an archive read gave nothing.
enum class ArchiveError {
    unreadable,  // not an archive of the format, or damaged
    tooLarge,    // a cap on entries or inflated bytes was passed
    timedOut,    // the time budget ran out
};

struct ZipMember {
    std::string name;  // as stored, '/'-separated
    std::string data;
};

namespace ZipArchive {

// The names of the regular-file members with safe names, in archive order;
// absent when the file is not a readable archive or has too many members.
std::optional<std::vector<std::string>> memberNames(const std::string& path, const ZipLimits& limits = {},
                                                    ArchiveError* error = nullptr);

// The members with safe names for which `wanted(name)` is true, in archive order.
// Absent when the archive cannot be read, or a wanted member is damaged or over a cap.
std::optional<std::vector<ZipMember>> readMembers(const std::string& path,
                                                  const std::function<bool(std::string_view)>& wanted,
                                                  const ZipLimits& limits = {}, ArchiveError* error = nullptr);

// One member by its exact name; absent when missing or unreadable.
std::optional<std::string> readMember(const std::string& path, std::string_view name, const ZipLimits& limits = {},
                                      ArchiveError* error = nullptr);

// Writes every regular-file member with a safe name beneath `destination`, an
// existing folder private to the caller, making sub-folders as needed and
// overwriting earlier members of the same name. True only when every member was
// written; what was written before a failure stays for the caller to remove.
bool extractAll(const std::string& path, const std::string& destination, const ZipLimits& limits = {},
                ArchiveError* error = nullptr);

// False for names that are empty, absolute, or hold a ".." component.
bool isSafeMemberName(std::string_view name);

}  // namespace ZipArchive
}  // namespace orvane
