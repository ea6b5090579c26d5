#pragma once
// Reading members of a ZIP container (DOCX, ODT, EPUB, office files, comic books)
// into memory. The archive is hostile: member counts and sizes are capped before
// anything is allocated, and members whose names climb out of the archive (".."
// components, absolute paths) are never returned. Nothing is written to disk.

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
};

struct ZipMember {
    std::string name;  // as stored, '/'-separated
    std::string data;
};

namespace ZipArchive {

// The names of the regular-file members with safe names, in archive order;
// absent when the file is not a readable archive or has too many members.
std::optional<std::vector<std::string>> memberNames(const std::string& path, const ZipLimits& limits = {});

// The members with safe names for which `wanted(name)` is true, in archive order.
// Absent when the archive cannot be read, or a wanted member is damaged or over a cap.
std::optional<std::vector<ZipMember>> readMembers(const std::string& path,
                                                  const std::function<bool(std::string_view)>& wanted,
                                                  const ZipLimits& limits = {});

// One member by its exact name; absent when missing or unreadable.
std::optional<std::string> readMember(const std::string& path, std::string_view name, const ZipLimits& limits = {});

// False for names that are empty, absolute, or hold a ".." component.
bool isSafeMemberName(std::string_view name);

}  // namespace ZipArchive
}  // namespace orvane
