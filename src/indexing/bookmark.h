#pragma once
// Bookmarks: how the library finds a file or folder again after it was moved
// or given a new name. A bookmark records the item's path, its device and inode
// numbers, its birth time when the file system keeps one, and the UUID of its
// volume. Resolving looks at the recorded path first; when the item is no
// longer there it searches the recorded device for the inode, breadth first
// from the old parent folder outwards, visiting at most kSearchLimit entries.
// A reused inode is told apart by its birth time.

#include "base/key_value_store.h"

#include <cstdint>
#include <optional>
#include <string>

namespace orvane::Bookmark {

// Folder entries one resolution may look at before it gives up.
inline constexpr int kSearchLimit = 20'000;
// Bookmark data is small; larger data is not a bookmark.
inline constexpr std::size_t kMaxBytes = 16 * 1024;

// Absent when the item cannot be examined.
std::optional<Bytes> make(const std::string& path, const std::optional<std::string>& volumeUUID = std::nullopt);

struct Resolved {
    std::string path;
    bool stale = false;  // the item is no longer at the recorded path: make a new bookmark
};
// Absent when the data is not a bookmark or the item cannot be found.
std::optional<Resolved> resolve(const Bytes& data, int searchLimit = kSearchLimit);

}  // namespace orvane::Bookmark
