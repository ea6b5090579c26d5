// The pure rules of the library window: scopes of sidebar entries, kinds by
// extension, date windows, saved-search storage, ordering, the newest rows, the
// bulk-change test, the trees and durations as text.

#include "library/library_values.h"

#include "base/key_value_store.h"
#include "base/text.h"
#include "store/cairn_rows.h"
#include "store/favorite_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

using namespace orvane;

namespace {

// Builds a row with just the fields that ordering needs. A negative id makes it a Cairn row, and
// added is in seconds.
RecordItem row(std::int64_t id, std::string name = {}, double added = 0) {
    RecordItem r;
    r.id = id;
    r.name = std::move(name);
    r.added = added;
    return r;
}

// Reduces rows to their ids in order, so that a failed ordering test prints a short list.
std::vector<std::int64_t> idsOf(const std::vector<RecordItem>& rows) {
    std::vector<std::int64_t> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
}

// A favourite takes the scope of what it points to. A single file and a saved search have no scope
// of their own and fall back to all files, as does having no selection.
TEST(SidebarItemTest, ScopesOfEveryEntry) {
    const std::vector<std::pair<SidebarItem, LibraryScope>> table = {
        {SidebarItem::inbox(), LibraryScope::unfiled()},
        {SidebarItem::all(), LibraryScope::all()},
        {SidebarItem::folder("/a/b"), LibraryScope::folder("/a/b")},
        {SidebarItem::builtin(SidebarItem::Builtin::recentlyAdded), LibraryScope::recentlyAdded()},
        {SidebarItem::builtin(SidebarItem::Builtin::recentlyModified), LibraryScope::recentlyModified()},
        {SidebarItem::builtin(SidebarItem::Builtin::untagged), LibraryScope::untagged()},
        {SidebarItem::smart(4), LibraryScope::smart(4)},
        {SidebarItem::tag("x"), LibraryScope::tag("x")},
        {SidebarItem::cairn(9), LibraryScope::cairn(9)},
        {SidebarItem::favorite(FavoriteRef::cairn(9)), LibraryScope::cairn(9)},
        {SidebarItem::favorite(FavoriteRef::folder("/f")), LibraryScope::folder("/f")},
        {SidebarItem::favorite(FavoriteRef::tag("t")), LibraryScope::tag("t")},
        {SidebarItem::favorite(FavoriteRef::file(3)), LibraryScope::all()},
        {SidebarItem::savedSearch("S"), LibraryScope::all()},
    };
    for (const auto& [item, scope] : table) EXPECT_EQ(item.scope(), scope) << describe(scope);
    EXPECT_EQ(scopeOf(std::nullopt), LibraryScope::all());
    // The path contains a printf conversion on purpose: it has to come out unchanged, so it must
    // not serve as a format string.
    EXPECT_EQ(describe(LibraryScope::folder("/a/100%d")), "folder(/a/100%d)");
}

// The accepted texts are the titles with their exact case and spaces. Neither a lower-case variant
// nor the enumerator's name is understood.
TEST(SidebarItemTest, BuiltinParsesOnlyItsOwnTexts) {
    EXPECT_EQ(SidebarItem::builtinFromRaw("Recently Added"), SidebarItem::Builtin::recentlyAdded);
    EXPECT_EQ(SidebarItem::builtinFromRaw("Untagged"), SidebarItem::Builtin::untagged);
    EXPECT_FALSE(SidebarItem::builtinFromRaw("recently added"));
    EXPECT_FALSE(SidebarItem::builtinFromRaw("recentlyAdded"));
}

// The lookup does no case folding, so "PDF" has no category and callers have to pass the extension
// in lower case.
TEST(FileKindsTest, CategoryByExactExtension) {
    const std::vector<std::pair<std::string, std::optional<FileKindFilter>>> table = {
        {"pdf", FileKindFilter::pdf},   {"ipynb", FileKindFilter::code}, {"heic", FileKindFilter::image},
        {"svg", FileKindFilter::image}, {"html", FileKindFilter::text},  {"mkv", FileKindFilter::video},
        {"opus", FileKindFilter::audio}, {"PDF", std::nullopt},          {"", std::nullopt},
    };
    for (const auto& [ext, kind] : table) EXPECT_EQ(FileKinds::category(ext), kind) << ext;
    // Each kind must survive the trip to its stored text and back, since saved searches keep kinds
    // as text.
    for (FileKindFilter k : FileKinds::all) EXPECT_EQ(FileKinds::fromRaw(FileKinds::rawValue(k)), k);
    EXPECT_FALSE(SearchScopes::fromRaw("Current"));
    EXPECT_EQ(SearchDateWindows::fromRaw("anyTime"), SearchDateWindow::anyTime);
}

// Makes a timestamp from local calendar parts, so that the expected values follow the time zone
// the test runs in. struct tm counts years from 1900 and months from 0, and -1 lets mktime work
// out daylight saving for the date.
double localTime(int year, int month, int day, int hour) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_isdst = -1;
    return static_cast<double>(std::mktime(&t));
}

TEST(SearchDateWindowTest, StepsBackWholeCalendarUnitsKeepingTheClockTime) {
    // The quarter second checks that the fraction survives, because struct tm holds only whole
    // seconds.
    const double now = localTime(2026, 3, 31, 10) + 0.25;
    EXPECT_FALSE(SearchDateWindows::cutoff(SearchDateWindow::anyTime, now));
    // In zones that change their clocks on 29 March 2026, taking off 7 * 86400 seconds would land
    // an hour away from 10:00. Stepping back by calendar days does not.
    EXPECT_DOUBLE_EQ(*SearchDateWindows::cutoff(SearchDateWindow::week, now), localTime(2026, 3, 24, 10) + 0.25);
    // No wrapping into March: the last day of February.
    EXPECT_DOUBLE_EQ(*SearchDateWindows::cutoff(SearchDateWindow::month, now), localTime(2026, 2, 28, 10) + 0.25);
    // 29 February has no counterpart in 2023, so the day is cut to the 28th instead of running on
    // into March.
    EXPECT_DOUBLE_EQ(*SearchDateWindows::cutoff(SearchDateWindow::year, localTime(2024, 2, 29, 10)),
                     localTime(2023, 2, 28, 10));
    // One month back from January has to lower the year as well.
    EXPECT_DOUBLE_EQ(*SearchDateWindows::cutoff(SearchDateWindow::month, localTime(2026, 1, 15, 10)),
                     localTime(2025, 12, 15, 10));
}

// Covers both directions: what save() writes must load back as an equal list, and decode() accepts
// a list only when each entry is complete and correctly typed.
TEST(SavedSearchTest, StoredListRoundTripsAndStrictDecodingRefusesGaps) {
    MemoryKeyValueStore settings;
    EXPECT_TRUE(SavedSearch::load(settings).empty());
    // The second entry holds the awkward values: no kinds, and a query whose outer spaces must not
    // be trimmed.
    const std::vector<SavedSearch> list = {
        {"ID-1", "Taxes", "tax 2024", {"pdf", "text"}, "everywhere", "year", false},
        {"ID-2", "Empty kinds", " x ", {}, "current", "anyTime", true},
    };
    SavedSearch::save(settings, list);
    EXPECT_EQ(SavedSearch::load(settings), list);
    const auto stored = *settings.bytesValue(SavedSearch::kSettingsKey);
    const std::string json(stored.begin(), stored.end());
    // An empty list of kinds is written out and not omitted, in keeping with a decoder that
    // refuses entries with missing keys.
    EXPECT_NE(json.find("\"kinds\":[]"), std::string::npos) << json;
    EXPECT_EQ(json.find("\": "), std::string::npos) << "compact: " << json;
    EXPECT_EQ(json.find(", \""), std::string::npos) << "compact: " << json;

    // A complete entry, without the enclosing array. The first three bad texts each differ from it
    // in one respect, so a refusal can be pinned on that difference.
    const std::string good = R"({"id":"a","name":"n","query":"q","kinds":[],"scope":"current","date":"week","matchNames":true})";
    // The fourth text pairs the good entry with an empty one: a single bad entry discards the
    // whole list, not just itself. The last is an object where an array is required.
    const std::vector<std::string> bad = {
        R"([{"id":"a","name":"n","query":"q","kinds":[],"scope":"current","date":"week"}])",  // no matchNames
        R"([{"id":"a","name":"n","query":"q","kinds":[],"scope":"current","date":"week","matchNames":"yes"}])",
        R"([{"id":"a","name":"n","query":"q","kinds":[1],"scope":"current","date":"week","matchNames":true}])",
        "[" + good + ",{}]",
        "not json",
        R"({"id":"a"})",
    };
    EXPECT_EQ(SavedSearch::decode("[" + good + "]").size(), 1u);
    for (const auto& text : bad) EXPECT_TRUE(SavedSearch::decode(text).empty()) << text;
    // The content is valid, but it is stored as a string value, and load() accepts only a value
    // stored as bytes.
    settings.setValue(SavedSearch::kSettingsKey, std::string("[" + good + "]"));
    EXPECT_TRUE(SavedSearch::load(settings).empty()) << "text, not data";
}

TEST(RecordOrderTest, SortsStablyByKeysWithCairnsFirstOnRequest) {
    std::vector<RecordItem> rows = {row(1, "b10"), row(-5, "c"), row(2, "B2"), row(3, "a"), row(-6, "a")};
    rows[0].size = 1;
    rows[2].size = 1;
    // "a" occurs twice, and 3 stays before -6 because that is their input order. B2 precedes b10,
    // as digits compare by value and case does not decide.
    EXPECT_EQ(idsOf(RecordOrder::ordered(rows, {SortKey{}}, false)), (std::vector<std::int64_t>{3, -6, 2, 1, -5}));
    // The same order split into two groups: Cairns -6 and -5 first, then the files 3, 2, 1, each
    // group keeping its name order.
    EXPECT_EQ(idsOf(RecordOrder::ordered(rows, {SortKey{}}, true)), (std::vector<std::int64_t>{-6, -5, 3, 2, 1}));
    // Descending must not mean reversing the ascending result. Rows 1 and 2 tie on size, as do the
    // other three, and both groups keep their input order.
    const SortOrder bySizeDown = {{SortKey::Field::size, false}};
    EXPECT_EQ(idsOf(RecordOrder::ordered(rows, bySizeDown, false)), (std::vector<std::int64_t>{1, 2, -5, 3, -6}));
}

TEST(RecordOrderTest, ManyRowsSortAsPairwiseComparisonSortsThem) {
    // Enough rows that the keys are made on several threads; names that tie, differ
    // only in case or accents, or hold numbers.
    const std::vector<std::string> stems = {"Report", "report", "r\xC3\xA9sum\xC3\xA9", "resume", "x", "X", "",
                                            "caf\xC3\xA9", "cafe\xCC\x81", "bad\xFF", "Zeta", "alpha"};
    std::vector<RecordItem> rows;
    // Each seventh row gets a negative id, so i = 7 gives -8, and no id repeats. The numbers after
    // the stems run from 0 to 112 and the sizes from 0 to 16, which forces many ties and so tests
    // stability.
    for (int i = 0; i < 9000; ++i) {
        RecordItem r = row(i % 7 == 0 ? -i - 1 : i + 1, stems[static_cast<std::size_t>(i) % stems.size()] +
                                                             std::to_string((i * 7919) % 113));
        // Dividing by 3 makes the kind change at another pace than the name, so that sorting by
        // kind leaves names for the second key to settle.
        r.kind = stems[static_cast<std::size_t>(i / 3) % stems.size()];
        r.path = "/p/" + std::to_string(i % 5) + "/" + r.name;
        r.size = (i * 31) % 17;
        rows.push_back(std::move(r));
    }
    // The plain form of the rule, comparing two rows at a time with no prepared keys. It takes its
    // rows by value, so each combination starts from the same unsorted input.
    const auto reference = [](std::vector<RecordItem> v, const SortOrder& keys, bool cairnsFirst) {
        const auto text = [](const RecordItem& r, SortKey::Field f) -> const std::string& {
            return f == SortKey::Field::kind ? r.kind : f == SortKey::Field::path ? r.path : r.name;
        };
        std::stable_sort(v.begin(), v.end(), [&](const RecordItem& a, const RecordItem& b) {
            // The first key on which the rows differ decides. If none does, the comparison returns
            // false and stable_sort keeps the input order.
            for (const SortKey& key : keys) {
                const int c = key.field == SortKey::Field::size
                                  ? (a.size < b.size ? -1 : (b.size < a.size ? 1 : 0))
                                  : localizedStandardCompare(text(a, key.field), text(b, key.field));
                if (c != 0) return key.ascending ? c < 0 : c > 0;
            }
            return false;
        });
        // Partitioning after the sort, and stably, keeps the sorted order within Cairns and within
        // files.
        if (cairnsFirst) std::stable_partition(v.begin(), v.end(), [](const RecordItem& r) { return r.id < 0; });
        return v;
    };
    const std::vector<SortOrder> orders = {
        {SortKey{}},
        {{SortKey::Field::name, false}},
        {{SortKey::Field::kind, false}, {SortKey::Field::name, true}},
        {{SortKey::Field::size, true}, {SortKey::Field::path, false}},
    };
    for (const SortOrder& keys : orders) {
        for (bool cairnsFirst : {false, true}) {
            // Compares whole records and not just ids, so a row damaged while being moved would
            // also show.
            EXPECT_EQ(RecordOrder::ordered(rows, keys, cairnsFirst), reference(rows, keys, cairnsFirst))
                << keys.size() << " keys, first field " << static_cast<int>(keys.front().field);
        }
    }
}

TEST(RecordOrderTest, NewestSixByDateAdded) {
    // Added on days 1, 5, 5, 3, 9, 2, 8, 7.
    const std::vector<double> days = {1, 5, 5, 3, 9, 2, 8, 7};
    std::vector<RecordItem> rows;
    for (std::size_t i = 0; i < days.size(); ++i) rows.push_back(row(static_cast<std::int64_t>(i + 1), "", days[i] * 86400));
    // Days 9, 8, 7, 5, 5, 3 belong to ids 5, 7, 8, 2, 3, 4. The two rows of day 5 keep their input
    // order, and days 2 and 1 fall outside the six.
    EXPECT_EQ(idsOf(RecordOrder::newestAdded(rows)), (std::vector<std::int64_t>{5, 7, 8, 2, 3, 4}));
    EXPECT_TRUE(RecordOrder::newestAdded({}).empty());
}

TEST(RecordOrderTest, BulkReplacementAboveFiveHundredRows) {
    // Consecutive ids from first upward, so the overlap of two lists follows from their starting
    // points.
    const auto rowsFrom = [](std::int64_t first, std::int64_t count) {
        std::vector<RecordItem> rows;
        for (std::int64_t i = 0; i < count; ++i) rows.push_back(row(first + i));
        return rows;
    };
    struct Case {
        std::vector<RecordItem> before, after;
        bool bulk;
    };
    // Rows that came and rows that went are added up, and the sum has to exceed 500: 251 + 251 =
    // 502 is a bulk change, while 250 + 250 = 500 is not.
    const std::vector<Case> table = {
        {rowsFrom(0, 400), rowsFrom(0, 950), true},      // counts differ by 550
        {rowsFrom(0, 1000), rowsFrom(251, 1000), true},  // 251 new, 251 gone
        {rowsFrom(0, 1000), rowsFrom(250, 1000), false}, // 250 new, 250 gone
        {rowsFrom(0, 1000), rowsFrom(0, 1000), false},
    };
    for (const auto& c : table) {
        EXPECT_EQ(RecordOrder::isBulkReplacement(c.before, c.after), c.bulk) << c.before.size() << " → " << c.after.size();
    }
    // Only membership counts. The same ids in reverse order are no replacement, although nearly
    // each position holds a different row.
    auto reversed = rowsFrom(0, 1000);
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_FALSE(RecordOrder::isBulkReplacement(rowsFrom(0, 1000), reversed));
}

TEST(RecordOrderTest, NameHitsHoldingThePhraseFirstThenShorter) {
    const std::vector<RecordItem> hits = {row(1, "Tax return notes.txt"), row(2, "old return tax.txt"),
                                          row(3, "tax-return.pdf"), row(4, "TAX RETURN.md"), row(5, "tax.md")};
    // Rows 4 and 1 contain the phrase, whatever its case, and the shorter name leads.
    // "tax-return.pdf" does not count because of its hyphen, so it is placed by length among the
    // rest: 6, 14 and 18 characters.
    EXPECT_EQ(idsOf(RecordOrder::rankNameHits(hits, "tax return")), (std::vector<std::int64_t>{4, 1, 5, 3, 2}));
    // An empty phrase favours no name, which leaves length alone to decide.
    EXPECT_EQ(idsOf(RecordOrder::rankNameHits(hits, "")), (std::vector<std::int64_t>{5, 4, 3, 2, 1}));
}

TEST(SidebarTreesTest, FolderTreeFromDirectories) {
    // Docs/b is not given as a directory of its own and must be created on the way to b/c.
    // Docsmore shares the text of the root's path but not its folder, so matching has to stop at a
    // separator.
    const auto tree = SidebarTrees::buildTree({{1, "/Users/a/Docs"}, {2, "/Empty"}},
                                              {"/Users/a/Docs", "/Users/a/Docs/b/c", "/Users/a/Docs/B2",
                                               "/Users/a/Docsmore/x"});
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree[0].name, "Docs");
    ASSERT_TRUE(tree[0].children);
    ASSERT_EQ(tree[0].children->size(), 2u);
    const FolderNode& b = (*tree[0].children)[0];
    EXPECT_EQ(b.path, "/Users/a/Docs/b");
    ASSERT_TRUE(b.children);
    ASSERT_EQ(b.children->size(), 1u);
    EXPECT_EQ((*b.children)[0], (FolderNode{"/Users/a/Docs/b/c", "c", std::nullopt}));
    EXPECT_EQ((*tree[0].children)[1], (FolderNode{"/Users/a/Docs/B2", "B2", std::nullopt}));
    // A root without subfolders has no child list at all, as opposed to an empty one, and so do
    // the leaves above.
    EXPECT_EQ(tree[1], (FolderNode{"/Empty", "Empty", std::nullopt}));
}

TEST(SidebarTreesTest, CairnTreeLeavesOutOrphansAndCycles) {
    const auto cairn = [](std::int64_t id, std::optional<std::int64_t> parent) {
        Cairn c;
        c.id = id;
        c.name = "c" + std::to_string(id);
        c.parentId = parent;
        return c;
    };
    // Cairn 4 names a parent that does not exist, and 5 and 6 name each other. None of them can be
    // reached from a root, so they are left out and the cycle cannot cause endless recursion.
    const auto tree = SidebarTrees::buildCairnTree(
        {cairn(1, std::nullopt), cairn(2, 1), cairn(3, std::nullopt), cairn(4, 99), cairn(5, 6), cairn(6, 5)});
    // flatten() lists each parent directly before its children and gives roots the depth 0.
    const auto flat = SidebarTrees::flatten(tree);
    std::vector<std::pair<std::int64_t, int>> shape;
    for (const auto& [c, depth] : flat) shape.emplace_back(c.id, depth);
    EXPECT_EQ(shape, (std::vector<std::pair<std::int64_t, int>>{{1, 0}, {2, 1}, {3, 0}}));
    EXPECT_FALSE(tree[1].children) << "a Cairn without children has none";
    EXPECT_EQ(SidebarTrees::findCairn(tree, 2)->name, "c2");
    EXPECT_EQ(SidebarTrees::findCairn(tree, 4), nullptr);
    EXPECT_TRUE(SidebarTrees::buildCairnTree({}).empty());
}

TEST(FormatDurationTest, MinutesBelowAnHourHoursFromThere) {
    // Rounding comes before the choice of form: 59.5 becomes 60 and reads 1:00, and 3599.5 becomes
    // 3600 and reads 1:00:00, while 3599.4 stays at 59:59. The leading part is never padded, the
    // later ones have two digits.
    const std::vector<std::pair<double, std::string>> table = {
        {0, "0:00"}, {5, "0:05"}, {65, "1:05"}, {135, "2:15"}, {59.5, "1:00"},
        {3599.4, "59:59"}, {3599.5, "1:00:00"}, {3723, "1:02:03"}, {36000, "10:00:00"},
    };
    for (const auto& [seconds, text] : table) EXPECT_EQ(formatDuration(seconds), text) << seconds;
}

}  // namespace
