#pragma once
// The value records in which the index store hands the library to the rest of
// the application. All are plain values: copying one copies everything, and any
// of them may cross threads. Equality compares every stored field in declared
// order; hashing (std::hash specialisations below) feeds the same fields.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane {

class KeyValueStore;

// How a search hit was found.
enum class MatchKind { words, meaning };

// One file as a list shows it, or (with a negative id) a Cairn row standing for
// the Cairn whose id is -id. Fields from `tags` on may be patched by the holder.
struct RecordItem {
    std::int64_t id = 0;
    std::string path;
    std::string name;  // display name when set, else the name on disk
    std::int64_t size = 0;
    std::string kind;
    double modified = 0;  // seconds since 1970
    double created = 0;
    double added = 0;
    std::vector<std::string> tags;  // sorted by name, byte order
    bool isLoose = false;
    bool missing = false;
    std::string diskName;
    std::optional<std::string> volumeUUID;
    std::optional<std::string> volumeName;
    bool volumeRemovable = false;
    std::string notes;
    std::optional<std::string> remoteDevice;
    std::optional<std::string> remoteIcon;
    std::optional<std::string> cairnColor;
    bool cairnHasContent = false;
    std::optional<std::string> matchSnippet;
    std::optional<int> matchLocator;
    std::optional<MatchKind> matchKind;

    // True when the file lies in the desktop's Trash: the home trash or a
    // volume's (TrashFolders::holds).
    bool isInTrash() const;
    // The name on disk, or the shown name when the row has none (Cairn rows).
    const std::string& effectiveDiskName() const { return diskName.empty() ? name : diskName; }

    bool operator==(const RecordItem&) const = default;
};

struct FolderNode {
    std::string path;
    std::string name;
    std::optional<std::vector<FolderNode>> children;  // absent for a leaf
    bool operator==(const FolderNode&) const = default;
};

// What a list shows. Used as a map key, so equality and hashing cover the case
// and its payload: folder("/A") and folderDirect("/A") are different scopes.
struct LibraryScope {
    struct All { bool operator==(const All&) const = default; };
    struct Folder { std::string path; bool operator==(const Folder&) const = default; };
    struct Tag { std::string name; bool operator==(const Tag&) const = default; };
    struct Untagged { bool operator==(const Untagged&) const = default; };
    struct RecentlyAdded { bool operator==(const RecentlyAdded&) const = default; };
    struct RecentlyModified { bool operator==(const RecentlyModified&) const = default; };
    struct Smart { std::int64_t id; bool operator==(const Smart&) const = default; };
    struct Cairn { std::int64_t id; bool operator==(const Cairn&) const = default; };
    struct FolderDirect { std::string path; bool operator==(const FolderDirect&) const = default; };
    struct Loose { bool operator==(const Loose&) const = default; };
    struct Unfiled { bool operator==(const Unfiled&) const = default; };
    using Value = std::variant<All, Folder, Tag, Untagged, RecentlyAdded, RecentlyModified, Smart, Cairn,
                               FolderDirect, Loose, Unfiled>;
    Value value;

    static LibraryScope all() { return {All{}}; }
    static LibraryScope folder(std::string path) { return {Folder{std::move(path)}}; }
    static LibraryScope tag(std::string name) { return {Tag{std::move(name)}}; }
    static LibraryScope untagged() { return {Untagged{}}; }
    static LibraryScope recentlyAdded() { return {RecentlyAdded{}}; }
    static LibraryScope recentlyModified() { return {RecentlyModified{}}; }
    static LibraryScope smart(std::int64_t id) { return {Smart{id}}; }
    static LibraryScope cairn(std::int64_t id) { return {Cairn{id}}; }
    static LibraryScope folderDirect(std::string path) { return {FolderDirect{std::move(path)}}; }
    static LibraryScope loose() { return {Loose{}}; }
    static LibraryScope unfiled() { return {Unfiled{}}; }

    bool operator==(const LibraryScope&) const = default;
};

// One search hit. A negative id is a file found by its words alone (-fileId).
struct SearchResult {
    std::int64_t id = 0;
    std::int64_t fileId = 0;
    std::string path;
    float score = 0;
    std::string snippet;
    std::vector<std::string> matchedTerms;
    MatchKind matchKind = MatchKind::meaning;
    std::optional<int> locator;

    bool operator==(const SearchResult&) const = default;
};

// File names that are never imported or indexed.
namespace IndexFilter {
// Names file managers of several systems leave in folders; never the user's files.
inline constexpr std::array<std::string_view, 5> kIgnorableNames = {".DS_Store", ".localized", "Thumbs.db",
                                                                    "ehthumbs.db", "desktop.ini"};
bool isIgnorable(const std::filesystem::path& location);
}

// Whether an item is hidden the way the file manager hides it: a dot name, or a
// name listed in the parent folder's ".hidden" file.
namespace HiddenFiles {
bool isHidden(const std::filesystem::path& location);
}

// The user's answer to the offer of the stronger search model: absent until
// answered, and absent when the setting holds anything but a Boolean.
namespace SearchUpgrade {
std::optional<bool> decision(const KeyValueStore& settings);
}

}  // namespace orvane

template <> struct std::hash<orvane::RecordItem> { std::size_t operator()(const orvane::RecordItem&) const; };
template <> struct std::hash<orvane::FolderNode> { std::size_t operator()(const orvane::FolderNode&) const; };
template <> struct std::hash<orvane::LibraryScope> { std::size_t operator()(const orvane::LibraryScope&) const; };
