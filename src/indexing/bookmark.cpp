/*
 * Turns a path into a small JSON record and, later, that record back into a path where the same
 * item now lives. Both directions go through identityOf, so the numbers written by make can be
 * compared with those resolve reads from the disk. resolve checks the decoded record before it
 * touches the file system, tries the recorded path, and only then pays for searchInode. No state
 * is kept between calls, and the failures handled here come back as an absent value.
 */
#include "indexing/bookmark.h"

#include "base/text.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <filesystem>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>

namespace orvane::Bookmark {

namespace fs = std::filesystem;

namespace {

constexpr int kFormatVersion = 1;
// Lower case only, to match hexValue, which refuses 'A' to 'F'.
constexpr char kHexDigits[] = "0123456789abcdef";

// A Linux path is bytes. One that is valid UTF-8 is kept as JSON text; any
// other is kept as the hexadecimal of its bytes, so every path survives exactly.
void putPath(nlohmann::json& json, const std::string& path) {
    if (isValidUTF8(path)) {
        json["path"] = path;
        return;
    }
    std::string hex;
    hex.reserve(path.size() * 2);
    // Unsigned, since a negative char would give a negative index: byte 0xE9 becomes "e9".
    for (const unsigned char byte : path) {
        hex.push_back(kHexDigits[byte >> 4]);
        hex.push_back(kHexDigits[byte & 0xf]);
    }
    json["pathBytes"] = hex;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::optional<std::string> pathOf(const nlohmann::json& json) {
    // With neither member present, at() throws, and resolve's catch turns that into an absent
    // result.
    if (json.contains("path")) return json.at("path").get<std::string>();
    const auto hex = json.at("pathBytes").get<std::string>();
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string path;
    path.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexValue(hex[i]);
        const int low = hexValue(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        path.push_back(static_cast<char>(high << 4 | low));
    }
    return path;
}

struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::optional<std::int64_t> birthNanos;  // absent when the file system keeps none
};

std::optional<Identity> identityOf(const std::string& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &sx) != 0) return std::nullopt;
    Identity id;
    // Major number in the high 32 bits, minor in the low: device 8:1 becomes 34359738369.
    id.device = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    id.inode = sx.stx_ino;
    // Asking for the birth time does not guarantee it; the returned mask tells whether the field
    // was filled.
    if (sx.stx_mask & STATX_BTIME) {
        id.birthNanos = static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 1'000'000'000 + sx.stx_btime.tv_nsec;
    }
    return id;
}

bool sameItem(const Identity& recorded, const Identity& found) {
    if (recorded.device != found.device || recorded.inode != found.inode) return false;
    // Birth times decide only when both sides have one; otherwise device and inode suffice.
    return !recorded.birthNanos || !found.birthNanos || *recorded.birthNanos == *found.birthNanos;
}

// Breadth first over the device, from `start` and then from each folder above
// it, never crossing into another file system and never following links.
std::optional<std::string> searchInode(const Identity& recorded, fs::path start, int limit) {
    // Climbing from /a/b to /a meets /a/b again as a child; this set keeps its contents from being
    // walked twice.
    std::set<fs::path> searched;
    int visited = 0;
    for (fs::path top = start; !top.empty(); top = top.parent_path()) {
        std::deque<fs::path> folders{top};
        while (!folders.empty()) {
            const fs::path folder = folders.front();
            folders.pop_front();
            if (!searched.insert(folder).second) continue;
            std::error_code error;
            // A folder that cannot be opened, such as a deleted old parent, adds nothing, and the
            // climb goes on above it.
            for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
                 !error && it != end; it.increment(error)) {
                // The count runs across all folders and levels, so passing the limit ends the
                // whole search.
                if (++visited > limit) return std::nullopt;
                const auto id = identityOf(it->path().string());
                // Skipping here, before the queueing below, is what keeps the walk out of mounted
                // file systems.
                if (!id || id->device != recorded.device) continue;
                if (sameItem(recorded, *id)) return it->path().string();
                std::error_code statusError;
                if (it->symlink_status(statusError).type() == fs::file_type::directory) folders.push_back(it->path());
            }
        }
        // The parent of "/" is "/" itself, so the loop's own condition would never end the climb.
        if (top == top.root_path()) break;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Bytes> make(const std::string& path, const std::optional<std::string>& volumeUUID) {
    const auto id = identityOf(path);
    if (!id) return std::nullopt;
    nlohmann::json json = {{"v", kFormatVersion}, {"dev", id->device}, {"ino", id->inode}};
    putPath(json, path);
    if (id->birthNanos) json["birth"] = *id->birthNanos;
    // dump throws on text that is not valid UTF-8.
    if (volumeUUID) json["volume"] = validUTF8(*volumeUUID);
    const std::string text = json.dump();
    return Bytes(text.begin(), text.end());
}

std::optional<Resolved> resolve(const Bytes& data, int searchLimit) {
    if (data.empty() || data.size() > kMaxBytes) return std::nullopt;
    Identity recorded;
    std::string path;
    try {
        const auto json = nlohmann::json::parse(data.begin(), data.end());
        // A missing version reads as 0 and is refused like any other mismatch.
        if (!json.is_object() || json.value("v", 0) != kFormatVersion) return std::nullopt;
        auto stored = pathOf(json);
        if (!stored) return std::nullopt;
        path = std::move(*stored);
        recorded.device = json.at("dev").get<std::uint64_t>();
        recorded.inode = json.at("ino").get<std::uint64_t>();
        if (json.contains("birth")) recorded.birthNanos = json.at("birth").get<std::int64_t>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // JSON text can carry a NUL, at which c_str() would end early and name a different item.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return std::nullopt;
    // Another item may have taken the old name, so existence alone is not enough.
    if (const auto here = identityOf(path); here && sameItem(recorded, *here)) return Resolved{path, false};
    if (auto found = searchInode(recorded, fs::path(path).parent_path(), searchLimit)) {
        return Resolved{*found, true};
    }
    return std::nullopt;
}

}  // namespace orvane::Bookmark
