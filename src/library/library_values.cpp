/*
 * Converts sidebar entries to store scopes and enumerations to and from text, reads and writes
 * saved searches, and sorts, compares and nests rows for display. The functions keep no state
 * between calls: results come back as new values, and only the saving of searches writes to the
 * settings it is handed. Enumerations pass through text tables indexed by enumerator value, so
 * table and enumeration must stay in the same order. Sorting works on precomputed keys and an
 * array of indices, so whole records move only once the order is known. The tree functions take
 * flat lists and return nodes that own their children.
 */
#include "library/library_values.h"

#include "base/key_value_store.h"
#include "base/settings_keys.h"
#include "base/text.h"
#include "base/thread_pool.h"
#include "extract/file_kind_table.h"
#include "store/cairn_rows.h"
#include "store/favorite_rows.h"
#include "store/folder_rows.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <unordered_map>
#include <utility>

namespace orvane {

// ---- Sidebar items and scopes ----

namespace {
// Merges several lambdas into one callable by inheriting the call operator of each, so std::visit
// picks the lambda by the type of the held alternative. An alternative that no lambda accepts
// stops the build, which is how a new case of a variant shows up here.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Deduction guide: lets Overloaded{...} take its base classes from the lambdas passed in, whose
// types cannot be written out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Indexed by the value of Builtin in both directions, so the strings must stand in the order of
// its enumerators.
constexpr std::array<std::string_view, 3> kBuiltinRaw = {"Recently Added", "Recently Modified", "Untagged"};
}  // namespace

std::string_view SidebarItem::rawValue(Builtin b) { return kBuiltinRaw[static_cast<std::size_t>(b)]; }

// The position of the matching string becomes the enumerator: "Untagged" is found at index 2 and
// gives Builtin::untagged. Case and spacing must match exactly; other text gives none.
std::optional<SidebarItem::Builtin> SidebarItem::builtinFromRaw(std::string_view raw) {
    for (std::size_t i = 0; i < kBuiltinRaw.size(); ++i) {
        if (kBuiltinRaw[i] == raw) return static_cast<Builtin>(i);
    }
    return std::nullopt;
}

// The variant's alternative picks the scope, with a second visit inside a favourite, so a
// favourite folder and the same folder listed directly give the same scope. Inbox maps to the
// unfiled scope.
LibraryScope SidebarItem::scope() const {
    return std::visit(
        Overloaded{
            [](const Inbox&) { return LibraryScope::unfiled(); },
            [](const All&) { return LibraryScope::all(); },
            [](const Folder& f) { return LibraryScope::folder(f.path); },
            [](const Builtin& b) {
                switch (b) {
                    case Builtin::recentlyAdded: return LibraryScope::recentlyAdded();
                    case Builtin::recentlyModified: return LibraryScope::recentlyModified();
                    // Leaves the switch for the return below it, which gives the lambda a result
                    // on each path.
                    case Builtin::untagged: break;
                }
                return LibraryScope::untagged();
            },
            [](const Smart& s) { return LibraryScope::smart(s.id); },
            [](const Tag& t) { return LibraryScope::tag(t.name); },
            [](const Cairn& c) { return LibraryScope::cairn(c.id); },
            [](const Favorite& f) {
                return std::visit(Overloaded{
                                      [](const FavoriteRef::Cairn& c) { return LibraryScope::cairn(c.id); },
                                      [](const FavoriteRef::Folder& d) { return LibraryScope::folder(d.path); },
                                      [](const FavoriteRef::Tag& t) { return LibraryScope::tag(t.name); },
                                      [](const FavoriteRef::File&) { return LibraryScope::all(); },
                                  },
                                  f.ref.value);
            },
            [](const SavedSearch&) { return LibraryScope::all(); },
        },
        value);
}

LibraryScope scopeOf(const std::optional<SidebarItem>& selection) {
    return selection ? selection->scope() : LibraryScope::all();
}

std::string describe(const LibraryScope& scope) {
    using S = LibraryScope;
    return std::visit(Overloaded{
                          [](const S::All&) { return std::string("all"); },
                          [](const S::Folder& f) { return "folder(" + f.path + ")"; },
                          [](const S::Tag& t) { return "tag(" + t.name + ")"; },
                          [](const S::Untagged&) { return std::string("untagged"); },
                          [](const S::RecentlyAdded&) { return std::string("recentlyAdded"); },
                          [](const S::RecentlyModified&) { return std::string("recentlyModified"); },
                          [](const S::Smart& s) { return "smart(" + std::to_string(s.id) + ")"; },
                          [](const S::Cairn& c) { return "cairn(" + std::to_string(c.id) + ")"; },
                          [](const S::FolderDirect& f) { return "folderDirect(" + f.path + ")"; },
                          [](const S::Loose&) { return std::string("loose"); },
                          [](const S::Unfiled&) { return std::string("unfiled"); },
                      },
                      scope.value);
}

// ---- Raw values of the filter enumerations ----

namespace {
// Shared by the three filter enumerations: the index of the matching name is cast to E. This holds
// only while E counts up from 0 in the order of its table, without gaps.
template <class E, std::size_t N>
std::optional<E> parseRaw(const std::array<std::string_view, N>& names, std::string_view raw) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == raw) return static_cast<E>(i);
    }
    return std::nullopt;
}

// Saved searches keep these strings, as they do those of the two tables below. Changing one leaves
// stored entries that fromRaw no longer recognises, and reordering them shifts the enumerators
// they stand for.
constexpr std::array<std::string_view, 10> kKindRaw = {"pdf",   "text",  "word",        "image",        "audio",
                                                       "video", "spreadsheet", "presentation", "code", "archive"};
constexpr std::array<std::string_view, 5> kScopeRaw = {"current", "everywhere", "selection", "cairns", "tags"};
constexpr std::array<std::string_view, 4> kDateRaw = {"anyTime", "week", "month", "year"};

}  // namespace

std::string_view FileKinds::rawValue(FileKindFilter kind) { return kKindRaw[static_cast<std::size_t>(kind)]; }
std::optional<FileKindFilter> FileKinds::fromRaw(std::string_view raw) {
    return parseRaw<FileKindFilter>(kKindRaw, raw);
}

// Goes through text: the table entry names its kind, and that name is parsed like a stored one. An
// unlisted extension and an entry whose kind is not in kKindRaw both give none.
std::optional<FileKindFilter> FileKinds::category(std::string_view extension) {
    const FileKindTable::Entry* entry = FileKindTable::find(extension);
    if (!entry) return std::nullopt;
    return fromRaw(entry->kind);
}

std::string_view SearchScopes::rawValue(SearchScope scope) { return kScopeRaw[static_cast<std::size_t>(scope)]; }
std::optional<SearchScope> SearchScopes::fromRaw(std::string_view raw) { return parseRaw<SearchScope>(kScopeRaw, raw); }

std::string_view SearchDateWindows::rawValue(SearchDateWindow window) {
    return kDateRaw[static_cast<std::size_t>(window)];
}
std::optional<SearchDateWindow> SearchDateWindows::fromRaw(std::string_view raw) {
    return parseRaw<SearchDateWindow>(kDateRaw, raw);
}

// Splits off the fraction of a second, changes the broken-down local date, and lets mktime turn it
// back into seconds. A week relies on mktime to normalise the day: 3 March becomes day -4 of
// March, which is 24 February in a common year.
std::optional<double> SearchDateWindows::cutoff(SearchDateWindow window, double now) {
    // Infinity and NaN have to be stopped here, since converting them to time_t is undefined.
    if (window == SearchDateWindow::anyTime || !std::isfinite(now)) return std::nullopt;
    const double whole = std::floor(now);
    const std::time_t seconds = static_cast<std::time_t>(whole);
    std::tm local{};
    if (!localtime_r(&seconds, &local)) return std::nullopt;
    switch (window) {
        case SearchDateWindow::week: local.tm_mday -= 7; break;
        case SearchDateWindow::month: local.tm_mon -= 1; break;
        case SearchDateWindow::year: local.tm_year -= 1; break;
        case SearchDateWindow::anyTime: break;
    }
    // Only month and year steps can land on a day that the target month lacks. The week step must
    // skip this, because its day may be zero or negative on purpose.
    if (window != SearchDateWindow::week) {
        // Step back whole months without wrapping: 31 March less a month is the
        // last day of February, not the first days of March.
        const int year = local.tm_year + 1900 + (local.tm_mon < 0 ? -1 : 0);
        // In January the month step leaves tm_mon at -1. The remainder in C++ keeps the sign, so
        // 12 is added before the second one: -1 gives 11, December, and the year above is lowered
        // to match. tm_mon itself stays -1 for mktime to carry.
        const int month = ((local.tm_mon % 12) + 12) % 12;
        static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        // A year back from 29 February 2024 is February 2023 with 28 days, so the day becomes 28
        // instead of spilling into 1 March.
        const int last = kDays[month] + (month == 1 && leap ? 1 : 0);
        local.tm_mday = std::min(local.tm_mday, last);
    }
    local.tm_isdst = -1;  // keep the clock time across a change of summer time
    const std::time_t back = std::mktime(&local);
    if (back == static_cast<std::time_t>(-1)) return std::nullopt;
    // Puts back the fraction that floor removed, so the cutoff keeps the precision of now.
    return static_cast<double>(back) + (now - whole);
}

// ---- Saved searches ----

std::vector<SavedSearch> SavedSearch::decode(std::string_view json) {
    // Checked before parsing, so an oversized value costs no parse time or memory.
    if (json.size() > kMaxStoredBytes) return {};
    // No callback and no exceptions: malformed text yields a discarded value, which the next line
    // tests.
    const auto root = nlohmann::json::parse(json, nullptr, false);
    if (root.is_discarded() || !root.is_array()) return {};
    std::vector<SavedSearch> searches;
    searches.reserve(root.size());
    for (const auto& object : root) {
        if (!object.is_object()) return {};
        // Presence is tested first because operator[] on a const object requires the key to exist.
        // The type tests let the get calls below run without throwing.
        const auto text = [&](const char* key) { return object.contains(key) && object[key].is_string(); };
        if (!text("id") || !text("name") || !text("query") || !text("scope") || !text("date")) return {};
        if (!object.contains("kinds") || !object["kinds"].is_array()) return {};
        if (!object.contains("matchNames") || !object["matchNames"].is_boolean()) return {};
        SavedSearch s;
        s.id = object["id"].get<std::string>();
        s.name = object["name"].get<std::string>();
        s.query = object["query"].get<std::string>();
        s.scope = object["scope"].get<std::string>();
        s.date = object["date"].get<std::string>();
        s.matchNames = object["matchNames"].get<bool>();
        for (const auto& kind : object["kinds"]) {
            // One kind that is not text rejects the whole list, including searches already
            // decoded. The text itself is not compared with the known kinds here.
            if (!kind.is_string()) return {};
            s.kinds.push_back(kind.get<std::string>());
        }
        searches.push_back(std::move(s));
    }
    return searches;
}

std::string SavedSearch::encode(const std::vector<SavedSearch>& searches) {
    auto root = nlohmann::json::array();
    for (const SavedSearch& s : searches) {
        // A braced list of pairs that each begin with a string becomes a JSON object. Its keys
        // must match those that decode demands, or a saved list would read back as empty.
        root.push_back({{"id", s.id},
                        {"name", s.name},
                        {"query", s.query},
                        {"kinds", s.kinds},
                        {"scope", s.scope},
                        {"date", s.date},
                        {"matchNames", s.matchNames}});
    }
    // Replace, not throw, on text that is not UTF-8 (a name pasted from anywhere).
    return root.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<SavedSearch> SavedSearch::load(const KeyValueStore& settings) {
    const auto data = readSetting(settings, Settings::savedSearches);
    if (!data) return {};
    // Views the stored bytes as characters without a copy; data outlives the call, and decode
    // copies what it keeps.
    return decode(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
}

// Replaces the stored value as a whole, so callers pass the complete list. An empty list is
// written as "[]" and the key is not removed.
void SavedSearch::save(KeyValueStore& settings, const std::vector<SavedSearch>& searches) {
    const std::string json = encode(searches);
    settings.setValue(Settings::savedSearches.key, Bytes(json.begin(), json.end()));
}

// ---- Ordering ----

namespace {
// Null marks a field that is compared as a number, and RecordOrder::ordered uses that to choose
// its method. The pointer refers into the row, so it is good only while the row stays in place.
const std::string* textField(const RecordItem& r, SortKey::Field field) {
    switch (field) {
        case SortKey::Field::name: return &r.name;
        case SortKey::Field::kind: return &r.kind;
        case SortKey::Field::path: return &r.path;
        case SortKey::Field::diskName: return &r.diskName;
        case SortKey::Field::notes: return &r.notes;
        default: return nullptr;
    }
}

// Returns -1, 0 or 1 using nothing but the less-than operator. Text fields give 0, that is, a tie.
int compareNumbers(const RecordItem& a, const RecordItem& b, SortKey::Field field) {
    const auto number = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    switch (field) {
        case SortKey::Field::size: return number(a.size, b.size);
        case SortKey::Field::modified: return number(a.modified, b.modified);
        case SortKey::Field::created: return number(a.created, b.created);
        case SortKey::Field::added: return number(a.added, b.added);
        default: return 0;
    }
}

// The collation key of one text field of every row, made on several threads
// for a long list: making the keys is most of the sorting's work.
std::vector<std::string> collationKeys(const std::vector<RecordItem>& rows, SortKey::Field field) {
    // Lists below 4096 rows stay in one part. With 5000 rows the division gives 2 parts, rows 0 to
    // 2499 and 2500 to 4999, if the pool's thread count allows as many.
    constexpr std::size_t kRowsPerThread = 2048;
    std::vector<std::string> keys(rows.size());
    const auto fill = [&](std::size_t first, std::size_t end) {
        // The pointer is dereferenced unchecked, so callers must pass a text field.
        for (std::size_t i = first; i < end; ++i) keys[i] = localizedSortKey(*textField(rows[i], field));
    };
    const std::size_t parts =
        std::clamp<std::size_t>(rows.size() / kRowsPerThread, 1, ThreadPool::shared().threads() + 1);
    // Neighbouring parts share a boundary, so each row falls in exactly one part and the threads
    // write separate strings without a lock. The lambdas refer to locals, so this relies on
    // parallelFor returning only when its parts are done.
    ThreadPool::shared().parallelFor(parts, [&](std::size_t t) {
        fill(rows.size() * t / parts, rows.size() * (t + 1) / parts);
    });
    return keys;
}
}  // namespace

// Sorts indices by the keys in turn, the first deciding and later ones breaking ties, and then
// moves the rows into that order. Empty keys leave the order as given, but cairnsFirst still
// applies.
std::vector<RecordItem> RecordOrder::ordered(std::vector<RecordItem> rows, const SortOrder& keys, bool cairnsFirst) {
    if (!keys.empty() && rows.size() > 1) {
        std::vector<std::vector<std::string>> collated(keys.size());
        for (std::size_t k = 0; k < keys.size(); ++k) {
            // Whether a field is text depends on the field alone, so the first row can answer for
            // the list. Numeric keys keep an empty vector, and as there are at least two rows
            // here, empty reliably means numeric in the comparison below.
            if (textField(rows.front(), keys[k].field)) collated[k] = collationKeys(rows, keys[k].field);
        }
        std::vector<std::size_t> order(rows.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            for (std::size_t k = 0; k < keys.size(); ++k) {
                const int c = collated[k].empty() ? compareNumbers(rows[a], rows[b], keys[k].field)
                                                  : collated[k][a].compare(collated[k][b]);
                // A descending key flips the test instead of reversing the finished list, so rows
                // that tie keep their input order in both directions.
                if (c != 0) return keys[k].ascending ? c < 0 : c > 0;
            }
            return false;
        });
        // Place k takes the row at order[k]: followed cycle by cycle, in place.
        std::vector<bool> placed(rows.size());
        for (std::size_t start = 0; start < rows.size(); ++start) {
            if (placed[start] || order[start] == start) continue;
            // With order {2, 0, 1}, row 0 is held, place 0 takes row 2, place 2 takes row 1, and
            // place 1 gets the held row. Holding the first row is needed because its place is
            // overwritten at once.
            RecordItem held = std::move(rows[start]);
            std::size_t k = start;
            for (;;) {
                placed[k] = true;
                const std::size_t from = order[k];
                if (from == start) {
                    rows[k] = std::move(held);
                    break;
                }
                rows[k] = std::move(rows[from]);
                k = from;
            }
        }
    }
    if (cairnsFirst) {
        // Must come after the sort, which would mix the groups again. Being stable, it keeps the
        // sorted order within the Cairns and within the files.
        std::stable_partition(rows.begin(), rows.end(), [](const RecordItem& r) { return r.id < 0; });
    }
    return rows;
}

// Keeps a short list sorted newest first and inserts into it, so a long input needs one pass and
// no full sort, and few rows are copied.
std::vector<RecordItem> RecordOrder::newestAdded(const std::vector<RecordItem>& rows) {
    constexpr std::size_t kNewest = 6;
    std::vector<RecordItem> kept;
    kept.reserve(kNewest + 1);
    for (const RecordItem& row : rows) {
        // Once six are kept, a row must be strictly newer than the last of them; one of equal date
        // came later in the list and loses.
        if (kept.size() == kNewest && !(row.added > kept.back().added)) continue;
        // Finds the first strictly older row, which puts the new one behind those of equal date.
        const auto at = std::find_if(kept.begin(), kept.end(), [&](const RecordItem& k) { return k.added < row.added; });
        kept.insert(at, row);
        if (kept.size() > kNewest) kept.pop_back();
    }
    return kept;
}

// Counts the ids found in only one of the lists. Swapping 300 rows for 300 others leaves the size
// equal but counts 600 and is bulk; a mere reordering counts 0.
bool RecordOrder::isBulkReplacement(const std::vector<RecordItem>& before, const std::vector<RecordItem>& after) {
    constexpr std::size_t kBulkRows = 500;
    const std::size_t difference = before.size() > after.size() ? before.size() - after.size()
                                                                : after.size() - before.size();
    // The cheap test on sizes comes first and spares the sorting: going from 1000 rows to 1501
    // differs by 501 and returns at once.
    if (difference > kBulkRows) return true;
    // Sorted id lists: far cheaper than sets for the tens of thousands of rows
    // of a large scope, and this runs on the main thread.
    const auto sortedIds = [](const std::vector<RecordItem>& rows) {
        std::vector<std::int64_t> ids;
        ids.reserve(rows.size());
        for (const auto& r : rows) ids.push_back(r.id);
        std::sort(ids.begin(), ids.end());
        // The walk below pairs ids one to one, so a repeated id would otherwise count as a change.
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        return ids;
    };
    const auto oldIds = sortedIds(before);
    const auto newIds = sortedIds(after);
    std::size_t changed = 0;
    auto a = oldIds.begin();
    auto b = newIds.begin();
    // Walks both sorted lists together. The smaller of two unequal ids cannot occur further on in
    // the other list, so it counts as changed and only its side advances.
    while (a != oldIds.end() && b != newIds.end()) {
        if (*a == *b) {
            ++a;
            ++b;
        } else if (*a < *b) {
            ++changed;
            ++a;
        } else {
            ++changed;
            ++b;
        }
    }
    // When one list runs out, whatever is left of the other has no partner.
    changed += static_cast<std::size_t>(oldIds.end() - a) + static_cast<std::size_t>(newIds.end() - b);
    return changed > kBulkRows;
}

// Only the names are lower-cased here, so phrase must arrive in lower case to match.
std::vector<RecordItem> RecordOrder::rankNameHits(std::vector<RecordItem> hits, const std::string& phrase) {
    struct Keyed {
        bool holdsPhrase;
        std::size_t length;
    };
    std::vector<Keyed> keys;
    keys.reserve(hits.size());
    for (const auto& h : hits) {
        const std::string lower = lowercased(h.name);
        // Keys are made once per hit, not in each comparison. Length counts graphemes, so a letter
        // with a combining accent counts as one. An empty phrase counts as held by no name, which
        // leaves length to decide.
        keys.push_back({!phrase.empty() && lower.find(phrase) != std::string::npos, graphemeCount(lower)});
    }
    std::vector<std::size_t> order(hits.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (keys[a].holdsPhrase != keys[b].holdsPhrase) return keys[a].holdsPhrase;
        return keys[a].length < keys[b].length;
    });
    std::vector<RecordItem> ranked;
    ranked.reserve(hits.size());
    // order holds each index exactly once, so no hit is read again after it has been moved from.
    for (std::size_t i : order) ranked.push_back(std::move(hits[i]));
    return ranked;
}

// ---- Trees ----

namespace {
// Collects the names one level below path and calls itself for each, scanning the full directory
// list at every node. None, not an empty vector, marks a leaf and ends the recursion.
std::optional<std::vector<FolderNode>> childrenOf(const std::string& path, const std::vector<std::string>& directories) {
    // The trailing slash keeps siblings apart: "/a/bc" does not count as lying below "/a/b".
    const std::string prefix = path + "/";
    std::vector<std::string> names;
    for (const std::string& dir : directories) {
        if (dir.size() <= prefix.size() || dir.compare(0, prefix.size(), prefix) != 0) continue;
        std::string_view rest = std::string_view(dir).substr(prefix.size());
        while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
        // Only the first component is taken, so "/a/b/c/d" yields "c" below "/a/b" even if
        // "/a/b/c" is not in the list itself.
        const std::string first(rest.substr(0, rest.find('/')));
        if (!first.empty()) names.push_back(first);
    }
    if (names.empty()) return std::nullopt;
    // The plain sort brings equal names together for unique. The second sort ignores case and is
    // stable, so "Docs" and "docs" both remain, in byte order.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return caseFolded(a) < caseFolded(b);
    });
    std::vector<FolderNode> nodes;
    for (const std::string& name : names) {
        const std::string child = prefix + name;
        nodes.push_back({child, name, childrenOf(child, directories)});
    }
    return nodes;
}

}  // namespace

// Roots keep the order given. Each is shown by the text after its last slash, or by its whole path
// if it has none.
std::vector<FolderNode> SidebarTrees::buildTree(const std::vector<FolderRef>& roots,
                                                const std::vector<std::string>& directories) {
    std::vector<FolderNode> nodes;
    for (const FolderRef& root : roots) {
        const auto slash = root.path.rfind('/');
        std::string name = slash == std::string::npos ? root.path : root.path.substr(slash + 1);
        nodes.push_back({root.path, std::move(name), childrenOf(root.path, directories)});
    }
    return nodes;
}

// Translates parent ids to list indices, lets CairnNesting::place decide the order and the final
// parents, and then assembles the nodes. Cairns absent from the placement order are not built into
// the result.
std::vector<Cairn> SidebarTrees::buildCairnTree(const std::vector<Cairn>& flat) {
    std::unordered_map<std::int64_t, std::size_t> indexOf;
    indexOf.reserve(flat.size());
    // Where an id occurs twice, try_emplace keeps the first position, and children attach to that
    // one.
    for (std::size_t i = 0; i < flat.size(); ++i) indexOf.try_emplace(flat[i].id, i);
    // A parent that is not in the list is given as the Cairn itself, so the
    // orphan stays unplaced like a Cairn on a loop.
    std::vector<std::optional<std::size_t>> parents(flat.size());
    for (std::size_t i = 0; i < flat.size(); ++i) {
        if (!flat[i].parentId) continue;
        const auto it = indexOf.find(*flat[i].parentId);
        parents[i] = it == indexOf.end() ? i : it->second;
    }
    const CairnNesting::Placement placement = CairnNesting::place(parents);

    // Children first (the reverse of the placement order), each moved into its
    // parent, so every node is built once.
    std::vector<std::vector<std::size_t>> childrenOf(flat.size());
    // Uses the parent from the placement, not parentId, since the depth limit may have changed it.
    // Going through the order keeps siblings in placement order.
    for (const std::size_t i : placement.order) {
        if (const auto parent = placement.parent[i]) childrenOf[*parent].push_back(i);
    }
    std::vector<Cairn> built(flat.size());
    // Relies on the order listing a parent before its children: in reverse, a node's children are
    // complete when they are moved into it, and nothing is moved out too early.
    for (auto it = placement.order.rbegin(); it != placement.order.rend(); ++it) {
        Cairn node = flat[*it].withoutChildren();
        if (!childrenOf[*it].empty()) {
            std::vector<Cairn> children;
            children.reserve(childrenOf[*it].size());
            for (const std::size_t child : childrenOf[*it]) children.push_back(std::move(built[child]));
            node.children = std::move(children);
        }
        built[*it] = std::move(node);
    }
    std::vector<Cairn> top;
    // Runs last, when the nodes without a parent already own their whole subtrees. Moving them
    // earlier would leave their children behind.
    for (const std::size_t i : placement.order) {
        if (!placement.parent[i]) top.push_back(std::move(built[i]));
    }
    return top;
}

const Cairn* SidebarTrees::findCairn(const std::vector<Cairn>& tree, std::int64_t id) {
    return CairnNesting::find(tree, id);
}

Cairn* SidebarTrees::findCairn(std::vector<Cairn>& tree, std::int64_t id) {
    // The tree is the caller's to change; only the walk is shared.
    return const_cast<Cairn*>(CairnNesting::find(tree, id));
}

std::vector<std::pair<Cairn, int>> SidebarTrees::flatten(const std::vector<Cairn>& tree) {
    std::vector<std::pair<Cairn, int>> out;
    CairnNesting::walk(tree, [&](const Cairn& c, int depth, std::optional<std::int64_t>) {
        // Without its subtree: the list already holds it, and copies of every
        // subtree would grow with the square of the depth.
        out.emplace_back(c.withoutChildren(), depth);
        // False tells the walk to go on, so the list covers the whole tree.
        return false;
    });
    return out;
}

// Rounds before choosing the form, so 3599.6 becomes 3600 and prints as "1:00:00", not "60:00".
// Infinity and NaN print as "0:00", since llround has no defined result for them.
std::string formatDuration(double seconds) {
    const long long n = std::isfinite(seconds) ? std::llround(seconds) : 0;
    char text[48];
    if (n < 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld", n / 60, n % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", n / 3600, (n % 3600) / 60, n % 60);
    }
    return text;
}

}  // namespace orvane
