#pragma once
// Bookmarks: how the library finds a file or folder again after it was moved
// or given a new name. A bookmark records the item's path, its device and inode
// numbers, its birth time when the file system keeps one, and the UUID of its
// volume. Resolving looks at the recorded path first; when the item is no
// longer there it searches the recorded device for the inode, breadth first
// from the old parent folder outwards, visiting at most kSearchLimit entries.
// A reused inode is told apart by its birth time.
//
// Many resolutions in a row (the missing files of one indexing pass) share a
// Search: each folder is listed once for all of them, so a hundred files gone
// from one folder cost one walk, not a hundred.

#include "base/key_value_store.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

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

// The folders listed by the resolutions made through it, for the ones after.
// What a folder held is taken as it was when it was first listed. Used from
// one thread at a time.
class Search {
public:
    // As Bookmark::resolve. Once `outOfTime` says so, no further folder is
    // listed (each resolution lists at least one) and cutShort() is true.
    std::optional<Resolved> resolve(const Bytes& data, int searchLimit = kSearchLimit,
                                    const std::function<bool()>& outOfTime = nullptr);
    // The last resolution ran out of time before it had searched as far as it may.
    bool cutShort() const { return cutShort_; }

private:
    struct Listing {
        std::size_t entries = 0;
        // Sub-folders and their devices.
        std::vector<std::pair<std::string, std::uint64_t>> folders;
    };
    std::optional<std::string> find(std::uint64_t device, std::uint64_t inode,
                                    const std::optional<std::int64_t>& birthNanos, const std::string& start,
                                    int limit, const std::function<bool()>& outOfTime);
    const Listing& list(const std::string& folder);
    std::optional<std::string> lookUp(std::uint64_t device, std::uint64_t inode,
                                      const std::optional<std::int64_t>& birthNanos) const;

    std::map<std::string, Listing> listed_;
    // Every entry listed so far, by device and inode.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<std::string>> byInode_;
    // Folders a search (on a device, within a limit) started from and went as far as it may.
    std::set<std::tuple<std::string, std::uint64_t, int>> searchedFrom_;
    bool cutShort_ = false;
};

}  // namespace orvane::Bookmark
