#pragma once
// The value types of the library window's state: what a sidebar entry is and
// which scope it lists, the search filters and saved searches, the list's sort
// keys, and the pure rules over rows that the view model applies (ordering, the
// newest rows, the bulk-change test, the folder and Cairn trees, the order of
// name hits, durations as text). All are plain values and pure functions.

#include "base/settings_keys.h"
#include "store/cairn_rows.h"
#include "store/favorite_rows.h"
#include "store/folder_rows.h"
#include "store/library_records.h"
#include "store/smart_criteria.h"

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane {

class KeyValueStore;

// One entry of the sidebar. Equal when the same case holds equal payloads.
struct SidebarItem {
    enum class Builtin { recentlyAdded, recentlyModified, untagged };
    struct Inbox { bool operator==(const Inbox&) const = default; };
    struct All { bool operator==(const All&) const = default; };
    struct Folder { std::string path; bool operator==(const Folder&) const = default; };
    struct Smart { std::int64_t id; bool operator==(const Smart&) const = default; };
    struct Tag { std::string name; bool operator==(const Tag&) const = default; };
    struct Cairn { std::int64_t id; bool operator==(const Cairn&) const = default; };
    struct Favorite { FavoriteRef ref; bool operator==(const Favorite&) const = default; };
    struct SavedSearch { std::string id; bool operator==(const SavedSearch&) const = default; };
    using Value = std::variant<Inbox, All, Folder, Builtin, Smart, Tag, Cairn, Favorite, SavedSearch>;
    Value value;

    static SidebarItem inbox() { return {Inbox{}}; }
    static SidebarItem all() { return {All{}}; }
    static SidebarItem folder(std::string path) { return {Folder{std::move(path)}}; }
    static SidebarItem builtin(Builtin b) { return {b}; }
    static SidebarItem smart(std::int64_t id) { return {Smart{id}}; }
    static SidebarItem tag(std::string name) { return {Tag{std::move(name)}}; }
    static SidebarItem cairn(std::int64_t id) { return {Cairn{id}}; }
    static SidebarItem favorite(FavoriteRef ref) { return {Favorite{std::move(ref)}}; }
    static SidebarItem savedSearch(std::string id) { return {SavedSearch{std::move(id)}}; }

    // "Recently Added", "Recently Modified", "Untagged"; parsing takes exactly these.
    static std::string_view rawValue(Builtin b);
    static std::optional<Builtin> builtinFromRaw(std::string_view raw);

    // The store scope the entry lists. A favourite file and a saved search list All Files.
    LibraryScope scope() const;

    bool operator==(const SidebarItem&) const = default;
};

// The scope of an optional selection: none (the Overview) lists All Files.
LibraryScope scopeOf(const std::optional<SidebarItem>& selection);
// "all", "folder(/a/b)", "tag(x)", "cairn(3)": the scope's case name and payload.
std::string describe(const LibraryScope& scope);

// File kinds by extension, for the search's kind filter.
enum class FileKindFilter { pdf, text, word, image, audio, video, spreadsheet, presentation, code, archive };
namespace FileKinds {
inline constexpr std::array<FileKindFilter, 10> all = {
    FileKindFilter::pdf,   FileKindFilter::text,        FileKindFilter::word,         FileKindFilter::image,
    FileKindFilter::audio, FileKindFilter::video,       FileKindFilter::spreadsheet, FileKindFilter::presentation,
    FileKindFilter::code,  FileKindFilter::archive};
std::string_view rawValue(FileKindFilter kind);
std::optional<FileKindFilter> fromRaw(std::string_view raw);
// The kind whose list holds the extension exactly (lower case, no dot); none otherwise.
std::optional<FileKindFilter> category(std::string_view extension);
}  // namespace FileKinds

// Where a search looks.
enum class SearchScope { current, everywhere, selection, cairns, tags };
namespace SearchScopes {
inline constexpr std::array<SearchScope, 5> all = {SearchScope::current, SearchScope::everywhere,
                                                   SearchScope::selection, SearchScope::cairns, SearchScope::tags};
std::string_view rawValue(SearchScope scope);
std::optional<SearchScope> fromRaw(std::string_view raw);
}  // namespace SearchScopes

// The oldest modification date a search hit may have.
enum class SearchDateWindow { anyTime, week, month, year };
namespace SearchDateWindows {
inline constexpr std::array<SearchDateWindow, 4> all = {SearchDateWindow::anyTime, SearchDateWindow::week,
                                                        SearchDateWindow::month, SearchDateWindow::year};
std::string_view rawValue(SearchDateWindow window);
std::optional<SearchDateWindow> fromRaw(std::string_view raw);
// `now` (seconds since 1970) stepped back 7 days, 1 month or 1 year in the local
// calendar, keeping the clock time; a day past the end of the target month
// becomes its last day. None for anyTime.
std::optional<double> cutoff(SearchDateWindow window, double now);
}  // namespace SearchDateWindows

// A query with its filters under a name, kept in the settings.
struct SavedSearch {
    static constexpr std::string_view kSettingsKey = Settings::savedSearches.key;
    // Stored lists larger than this are not parsed: the setting may be synced in.
    static constexpr std::size_t kMaxStoredBytes = 4 << 20;

    std::string id;
    std::string name;
    std::string query;
    std::vector<std::string> kinds;  // raw FileKindFilter values; empty: every kind
    std::string scope;               // raw SearchScope value
    std::string date;                // raw SearchDateWindow value
    bool matchNames = true;

    // The stored list; empty when absent, not data, not JSON, or when any object
    // lacks one of the seven keys or holds one of another type.
    static std::vector<SavedSearch> load(const KeyValueStore& settings);
    // Writes the whole list as compact JSON data.
    static void save(KeyValueStore& settings, const std::vector<SavedSearch>& searches);
    static std::vector<SavedSearch> decode(std::string_view json);
    static std::string encode(const std::vector<SavedSearch>& searches);

    bool operator==(const SavedSearch&) const = default;
};

// One key of the list's order: a record field and its direction. The list's
// headers, the view options and the view model all sort by these.
struct SortKey {
    enum class Field { name, kind, size, modified, created, added, path, diskName, notes };
    Field field = Field::name;
    bool ascending = true;
    bool operator==(const SortKey&) const = default;
};
using SortOrder = std::vector<SortKey>;

namespace RecordOrder {
// The rows stably sorted by the keys (text in the file manager's order:
// case-insensitive, digit runs by value, the user's locale; numbers and dates
// by value); with `cairnsFirst`, Cairn rows (negative ids) lead.
std::vector<RecordItem> ordered(std::vector<RecordItem> rows, const SortOrder& keys, bool cairnsFirst);
// The at most six rows with the latest `added`, newest first; rows of equal date
// keep their list order.
std::vector<RecordItem> newestAdded(const std::vector<RecordItem>& rows);
// Replacing `before` by `after` changes more than 500 rows (by count or by ids),
// so a list view should reload rather than animate.
bool isBulkReplacement(const std::vector<RecordItem>& before, const std::vector<RecordItem>& after);
// Name hits in display order: those whose lower-cased name holds `phrase` first,
// then shorter names first, ties in input order.
std::vector<RecordItem> rankNameHits(std::vector<RecordItem> hits, const std::string& phrase);
}  // namespace RecordOrder

namespace SidebarTrees {
// One node per root with the directories below it; a leaf has no children.
std::vector<FolderNode> buildTree(const std::vector<FolderRef>& roots, const std::vector<std::string>& directories);
// Top-level Cairns with their children nested, in list order. Orphans and cycles
// are left out; a Cairn below kMaxCairnDepth levels sits beside its ancestor on
// the deepest level. Linear in the number of Cairns.
std::vector<Cairn> buildCairnTree(const std::vector<Cairn>& flat);
// Depth-first, each Cairn before its children.
const Cairn* findCairn(const std::vector<Cairn>& tree, std::int64_t id);
Cairn* findCairn(std::vector<Cairn>& tree, std::int64_t id);
// Every Cairn with its depth, each before its children, copied without its subtree.
std::vector<std::pair<Cairn, int>> flatten(const std::vector<Cairn>& tree);
}  // namespace SidebarTrees

// "m:ss" below an hour, "h:mm:ss" from there; seconds rounded half away from zero.
std::string formatDuration(double seconds);

}  // namespace orvane
