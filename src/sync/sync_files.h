#pragma once
// The shared sync folder's contract. Every machine writes only into a folder
// of its own, named by its device id, inside "Orvane Library Sync" of the
// chosen folder, and only reads the folders of the others:
//
//   org.json         the organisation (PortableOrg), normalised
//   meta.json        SyncMeta: when org.json last got new content, the icon
//   index.json       the search index (PortableIndex), normalised
//   catalog.json     the files the machine holds (PortableCatalog)
//   device.json      the machine's name and last-seen time (PortableDevice)
//   tombstones.json  TombstoneFile: what was deleted, and when
//
// Files are whole compact JSON documents written atomically; times are seconds
// since 1970. What other machines wrote is hostile: every reader caps the file
// before reading it, and a file that is missing, too large or does not decode
// counts as absent. Identifiers are checked before anything is kept.

#include "store/portable_snapshots.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

namespace sync_files {

inline constexpr std::string_view kRootName = "Orvane Library Sync";
inline constexpr std::string_view kReadmeName = "README.txt";
inline constexpr std::string_view kOrgName = "org.json";
inline constexpr std::string_view kMetaName = "meta.json";
inline constexpr std::string_view kIndexName = "index.json";
inline constexpr std::string_view kCatalogName = "catalog.json";
inline constexpr std::string_view kDeviceName = "device.json";
inline constexpr std::string_view kTombstonesName = "tombstones.json";
// This machine's own tombstones, in the application folder.
inline constexpr std::string_view kLocalTombstonesName = "sync-tombstones.json";
// When each element of this machine's organisation last changed, in the application folder.
inline constexpr std::string_view kLocalChangesName = "sync-changes.json";

// For people who open the folder. The index carries the text read from the
// documents, so the text says so instead of promising that nothing of them is here.
extern const std::string_view kReadmeText;

// The first `limit` bytes of `text`, not cutting a UTF-8 sequence.
std::string cutText(const std::string& text, std::size_t limit);
// Another machine's name is cut to this many bytes.
inline constexpr std::size_t kMaxDeviceNameBytes = 256;

// Device name and icon used when another machine's files do not say.
inline constexpr std::string_view kUnknownDeviceName = "Another computer";
inline constexpr std::string_view kDefaultIcon = "macbook";

// The separators of tombstone keys: category, U+0001, key; the two parts of a
// relation's key joined by U+0002.
inline constexpr char kCategorySeparator = '\x01';
inline constexpr char kPartSeparator = '\x02';

// The seven categories, in the order keys() lists them.
inline constexpr std::string_view kCairn = "cairn";
inline constexpr std::string_view kTag = "tag";
inline constexpr std::string_view kSmart = "smart";
inline constexpr std::string_view kMembership = "mem";
inline constexpr std::string_view kFileTag = "ftag";
inline constexpr std::string_view kFavorite = "fav";
inline constexpr std::string_view kDisplayName = "name";

std::string tombstoneKey(std::string_view category, std::string_view key);
std::string relationKey(std::string_view first, std::string_view second);

// The key of one field of a Cairn or tag in PortableOrg::changedAt: the
// object's tombstone key, U+0002 and the field ("name", "notes", "color",
// "parent", "position"). Smart folders, relations and display names change
// as a whole, under their tombstone keys.
std::string fieldKey(std::string_view category, std::string_view guid, std::string_view field);
// Every change-time key of `org`, with a digest of what the element or field
// holds, so that a change is seen by comparing two of these.
std::map<std::string, std::uint64_t> fieldDigests(const PortableOrg& org);

using KeySets = std::map<std::string, std::set<std::string>>;
// Category → the keys present in `org`; all seven categories, empty where none.
KeySets keys(const PortableOrg& org);

// Guids are 32 lower-case hex digits, as the store gives them.
bool isWellFormedGuid(std::string_view text);
// A device folder's name: a UUID in canonical upper-case form (36 characters).
bool isDeviceId(std::string_view text);

// Publication time of org.json and the machine's icon. Version 1; all three
// keys are required when reading.
struct SyncMeta {
    static constexpr std::size_t kMaxJSONBytes = std::size_t{64} << 10;
    std::int64_t version = 1;
    double orgPublishedAt = 0;
    std::string deviceIcon;
    bool operator==(const SyncMeta&) const = default;

    std::string toJSON() const;
    static std::optional<SyncMeta> fromJSON(std::string_view json);
};

// Tombstone key → deletion time. Version 1; "version" and "items" are
// required. "revived" (key → time) records an element brought back on purpose
// (an undone deletion, a restored backup) after its deletion: a tombstone
// counts only while its deletion is later than its revival. Readers that know
// no revivals ignore the key.
struct TombstoneFile {
    // A bound on what is kept and read: the oldest entries go first beyond it.
    static constexpr std::size_t kMaxItems = 200'000;
    static constexpr std::size_t kMaxJSONBytes = std::size_t{64} << 20;
    std::int64_t version = 1;
    std::map<std::string, double> items;
    std::map<std::string, double> revived;
    bool operator==(const TombstoneFile&) const = default;

    std::string toJSON() const;
    // Absent for an unreadable document, with why in `error` when given.
    // Entries whose key is not a well-formed tombstone key, or whose time is
    // not a positive finite number, are dropped; so are those beyond the bound.
    static std::optional<TombstoneFile> fromJSON(std::string_view json, std::string* error = nullptr);

    // The tombstones in force: deleted later than revived.
    std::map<std::string, double> inForce() const;
    // Keeps at most kMaxItems of each map, dropping the oldest.
    void bound();
};

// Whether `key` is category, U+0001 and a key whose identifiers have their form.
bool isWellFormedTombstoneKey(std::string_view key);

// Drops what another machine's organisation holds with identifiers that do not
// have their form (guids, fingerprints), parents that are not guids, and file
// name hints and notes, which a merge does not carry. Returns how many
// elements were dropped.
std::size_t sanitizeRemoteOrg(PortableOrg& org);

// Reads a whole document of at most `maxBytes` from `path`; absent when
// missing, a link, not a regular file, larger, or unreadable.
std::optional<std::string> readCapped(const std::filesystem::path& path, std::size_t maxBytes);

// Entries of `root` that are device folders of other machines: directories
// (not links) whose name is a device id other than `selfId`. Hidden entries
// and everything else are skipped. An unreadable root lists nothing.
std::vector<std::string> deviceFolders(const std::filesystem::path& root, std::string_view selfId);

// The newest modification time, in nanoseconds since 1970, of org.json,
// index.json, catalog.json and tombstones.json in `folder`; 0 when none exists.
std::int64_t newestMTime(const std::filesystem::path& folder);

// The size and modification time of a file, the cheap stand-in for its content.
struct FileStamp {
    std::uintmax_t size = 0;
    std::int64_t mtime = 0;  // nanoseconds since 1970
    // A file replaced whole (written beside and renamed) is a new inode, and
    // its change time moves, even within one tick of the modification time.
    std::uint64_t inode = 0;
    std::int64_t ctime = 0;  // nanoseconds since 1970
    bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> fileStamp(const std::filesystem::path& file);

// Writes README.txt into `root` when no entry of that name exists. Failures are ignored.
void writeReadmeIfNeeded(const std::filesystem::path& root);
// Removes what interrupted writes of this computer's files left behind (README.txt
// in `root`, the snapshots in `selfDir`), so that the folder's sync service does
// not carry them to the other computers. Another computer's folder is never touched.
void removeOwnInterruptedWrites(const std::filesystem::path& root, const std::filesystem::path& selfDir);

}  // namespace sync_files

}  // namespace orvane
