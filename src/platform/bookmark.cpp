/*
 * Turns a path and its file-system identity into JSON bytes, and turns such bytes back into a
 * path. What make writes, Search::resolve reads, so the keys and their types must change in both.
 * resolve validates the data, tries the recorded path, and only then calls find, which walks
 * folders through list and checks the index through lookUp. The listings, the inode index and the
 * record of finished searches outlive one call and are not refreshed, so a hit from the index is
 * examined again before it is returned.
 */
#include "platform/bookmark.h"

#include "base/text.h"
#include "base/uri.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <filesystem>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace orvane::Bookmark {

namespace fs = std::filesystem;

namespace {

// Stored in each bookmark as "v". Raising it makes resolve reject those already saved.
constexpr int kFormatVersion = 1;

// A Linux path is bytes. One that is valid UTF-8 is kept as JSON text; any
// other is kept as the hexadecimal of its bytes, so every path survives exactly.
void putPath(nlohmann::json& json, const std::string& path) {
    // dump() throws on a string that is not valid UTF-8, so such a path can't simply be stored as
    // text.
    if (isValidUTF8(path)) {
        json["path"] = path;
        return;
    }
    json["pathBytes"] = hexEncoded(path);
}

std::optional<std::string> pathOf(const nlohmann::json& json) {
    if (json.contains("path")) return json.at("path").get<std::string>();
    // With neither key present, at() throws and resolve's catch turns that into "not a bookmark".
    return hexDecoded(json.at("pathBytes").get<std::string>());
}

struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::optional<std::int64_t> birthNanos;  // absent when the file system keeps none
};

std::optional<Identity> identityOf(const std::string& path) {
    struct statx sx {};
    // Links are not followed, so a bookmark to a symbolic link identifies the link itself and not
    // its target.
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &sx) != 0) return std::nullopt;
    Identity id;
    // Major number in the upper 32 bits, minor in the lower: device 8:1 becomes 34359738369.
    // Bookmarks store this value, so the packing has to stay as it is.
    id.device = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    id.inode = sx.stx_ino;
    // The mask says whether the file system really supplied a birth time. Without this test a
    // missing one would be recorded as zero and compared as if it were real.
    if (sx.stx_mask & STATX_BTIME) {
        id.birthNanos = static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 1'000'000'000 + sx.stx_btime.tv_nsec;
    }
    return id;
}

bool sameItem(const Identity& recorded, const Identity& found) {
    if (recorded.device != found.device || recorded.inode != found.inode) return false;
    // Birth times can only rule a match out, and only when both sides have one. Otherwise device
    // and inode decide.
    return !recorded.birthNanos || !found.birthNanos || *recorded.birthNanos == *found.birthNanos;
}

}  // namespace

std::optional<Bytes> make(const std::string& path, const std::optional<std::string>& volumeUUID) {
    const auto id = identityOf(path);
    if (!id) return std::nullopt;
    nlohmann::json json = {{"v", kFormatVersion}, {"dev", id->device}, {"ino", id->inode}};
    putPath(json, path);
    if (id->birthNanos) json["birth"] = *id->birthNanos;
    // Cleaned up first so that dump() below can't throw on it.
    if (volumeUUID) json["volume"] = validUTF8(*volumeUUID);
    const std::string text = json.dump();
    return Bytes(text.begin(), text.end());
}

std::optional<Resolved> resolve(const Bytes& data, int searchLimit) { return Search().resolve(data, searchLimit); }

std::optional<Resolved> Search::resolve(const Bytes& data, int searchLimit, const std::function<bool()>& outOfTime) {
    // Reset before any early return, so cutShort() never reports an earlier resolution.
    cutShort_ = false;
    if (data.empty() || data.size() > kMaxBytes) return std::nullopt;
    Identity recorded;
    std::string path;
    try {
        const auto json = nlohmann::json::parse(data.begin(), data.end());
        if (!json.is_object() || json.value("v", 0) != kFormatVersion) return std::nullopt;
        auto stored = pathOf(json);
        if (!stored) return std::nullopt;
        path = std::move(*stored);
        recorded.device = json.at("dev").get<std::uint64_t>();
        recorded.inode = json.at("ino").get<std::uint64_t>();
        if (json.contains("birth")) recorded.birthNanos = json.at("birth").get<std::int64_t>();
    } catch (const std::exception&) {
        // Broken JSON, a missing key and a value of the wrong type all end here.
        return std::nullopt;
    }
    // A zero byte would end the string early at c_str(), and a different path would be examined.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return std::nullopt;
    // Existing is not enough: another file now sitting at the old path fails the identity check
    // and the search goes on.
    if (const auto here = identityOf(path); here && sameItem(recorded, *here)) return Resolved{path, false};
    if (auto found = find(recorded.device, recorded.inode, recorded.birthNanos, fs::path(path).parent_path().string(),
                          searchLimit, outOfTime)) {
        return Resolved{*found, true};
    }
    return std::nullopt;
}

std::optional<std::string> Search::lookUp(std::uint64_t device, std::uint64_t inode,
                                          const std::optional<std::int64_t>& birthNanos) const {
    const auto found = byInode_.find({device, inode});
    if (found == byInode_.end()) return std::nullopt;
    const Identity recorded{device, inode, birthNanos};
    // One inode can have several paths, through hard links or a move between listings.
    for (const std::string& path : found->second) {
        // Listed earlier in the pass: it must still be the item now.
        if (const auto id = identityOf(path); id && sameItem(recorded, *id)) return path;
    }
    return std::nullopt;
}

const Search::Listing& Search::list(const std::string& folder) {
    Listing listing;
    if (DIR* dir = ::opendir(folder.c_str())) {
        const std::string prefix = folder == "/" ? folder : folder + "/";
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            // Counted before the entry is examined, so unreadable entries still use up the search
            // limit.
            ++listing.entries;
            std::string path = prefix + std::string(name);
            // The entry's own status, not the directory's inode number for it,
            // which some file systems (overlays) number differently.
            const auto id = identityOf(path);
            if (!id) continue;
            struct stat st {};
            // Some file systems don't report a type, hence the lstat. A symbolic link never counts
            // as a folder, which keeps the walk free of link loops.
            if ((entry->d_type == DT_DIR || (entry->d_type == DT_UNKNOWN && ::lstat(path.c_str(), &st) == 0 &&
                                             S_ISDIR(st.st_mode)))) {
                listing.folders.emplace_back(path, id->device);
            }
            byInode_[{id->device, id->inode}].push_back(std::move(path));
        }
        ::closedir(dir);
    }
    // A folder that can't be opened is stored as empty and not tried again. References into a
    // std::map survive later insertions, so callers may hold on to this one.
    return listed_.emplace(folder, std::move(listing)).first->second;
}

// Breadth first over the device, from `start` and then from each folder above
// it, never crossing into another file system and never following links.
std::optional<std::string> Search::find(std::uint64_t device, std::uint64_t inode,
                                        const std::optional<std::int64_t>& birthNanos, const std::string& start,
                                        int limit, const std::function<bool()>& outOfTime) {
    if (auto known = lookUp(device, inode, birthNanos)) return known;
    // A search from here has been made to its end already: it would walk the
    // same listings again, and whatever they hold is in the index.
    if (searchedFrom_.contains({start, device, limit})) return std::nullopt;
    std::set<std::string> searched;
    std::size_t visited = 0;
    bool listedOne = false;
    for (fs::path top = start; !top.empty(); top = top.parent_path()) {
        std::deque<std::string> folders{top.string()};
        while (!folders.empty()) {
            const std::string folder = std::move(folders.front());
            folders.pop_front();
            // Each step up to a parent meets the subtree just walked; this skips it.
            if (!searched.insert(folder).second) continue;
            const Listing* listing = nullptr;
            if (const auto known = listed_.find(folder); known != listed_.end()) {
                listing = &known->second;
            } else {
                const auto folderId = identityOf(folder);
                // The old parent may itself be gone, in which case the search carries on from the
                // folder above it.
                if (!folderId || folderId->device != device) continue;
                // Folders already in the cache cost no time check. Returning here leaves
                // searchedFrom_ untouched, so a later call can continue.
                if (listedOne && outOfTime && outOfTime()) {
                    cutShort_ = true;
                    return std::nullopt;
                }
                listedOne = true;
                listing = &list(folder);
                if (auto found = lookUp(device, inode, birthNanos)) return found;
            }
            // Cached folders count too, so the limit reaches equally far whatever was listed
            // before. With a limit of 20,000, folders of 15,000 and 6,000 entries end the search,
            // but only after the second was checked for the item.
            visited += listing->entries;
            if (visited > static_cast<std::size_t>(limit)) {
                searchedFrom_.insert({start, device, limit});
                return std::nullopt;
            }
            for (const auto& [sub, subDevice] : listing->folders) {
                if (subDevice == device) folders.push_back(sub);
            }
        }
        // The parent of "/" is "/" again, so without this the loop would not end.
        if (top == top.root_path()) break;
    }
    searchedFrom_.insert({start, device, limit});
    return std::nullopt;
}

}  // namespace orvane::Bookmark
