/*
 * Checks the view options over an in-memory key-value store, along with column layouts, sort
 * fields, record order and date texts. The persistence tests seed some keys, build the options,
 * change something and then build a second object on the same store, which stands for a restart.
 * Building the options only reads the store, and a setter is what writes to it. The locale test
 * changes a process-wide default and has to put it back for the tests after it.
 */
#include "ui/files/view_options.h"

#include "base/display_text.h"
#include "base/key_value_store.h"
#include "store/library_records.h"

#include <gmock/gmock.h>
#include <unicode/locid.h>

namespace orvane {
namespace {

using Mode = LibraryDisplayMode;
using Sizes = std::map<Mode, int>;

std::optional<std::int64_t> stored(const KeyValueStore& store, Mode mode) {
    return store.integerValue("viewOptions.textSize." + std::string(rawValue(mode)));
}

TEST(ViewOptionsTest, InitialTextSizesFollowTheStoredAndLegacyKeys) {
    struct Case {
        const char* name;
        std::optional<bool> smallListText;
        std::optional<int> detailsKey;
        Sizes expected;
    };
    // An older smallListText of false gives 13 to details and columns only, while icons and
    // gallery stay at 11. A mode's own key beats it for that mode alone: with details stored as
    // 15, columns still takes 13.
    const Case cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, {{Mode::icons, 11}, {Mode::details, 11}, {Mode::columns, 11}, {Mode::gallery, 11}}},
        {"small list text off", false, std::nullopt, {{Mode::icons, 11}, {Mode::details, 13}, {Mode::columns, 13}, {Mode::gallery, 11}}},
        {"small list text on", true, std::nullopt, {{Mode::icons, 11}, {Mode::details, 11}, {Mode::columns, 11}, {Mode::gallery, 11}}},
        {"per-mode key wins", false, 15, {{Mode::icons, 11}, {Mode::details, 15}, {Mode::columns, 13}, {Mode::gallery, 11}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryKeyValueStore store;
        // An empty optional leaves the key out altogether, which differs from storing false:
        // absent gives 11 in details, false gives 13.
        if (c.smallListText) store.setValue("smallListText", *c.smallListText);
        if (c.detailsKey) store.setValue("viewOptions.textSize.details", std::int64_t(*c.detailsKey));
        // Sizes worked out from the older key must stay in memory, so the set of keys has to be
        // the same after construction.
        const auto keysBefore = store.keys();
        ViewOptions options(store);
        EXPECT_EQ(options.textSizes(), c.expected);
        EXPECT_EQ(store.keys(), keysBefore) << "nothing is written at start";
    }
}

TEST(ViewOptionsTest, ASizeChangeWritesAllFourKeysAndARestartReadsThemBack) {
    MemoryKeyValueStore store;
    store.setValue("smallListText", false);
    {
        ViewOptions options(store);
        // Changing one mode writes all four, which also fixes the 13 that details and columns had
        // so far only derived from smallListText.
        options.setTextSize(12, Mode::icons);
    }
    EXPECT_EQ(stored(store, Mode::icons), 12);
    EXPECT_EQ(stored(store, Mode::details), 13);
    EXPECT_EQ(stored(store, Mode::columns), 13);
    EXPECT_EQ(stored(store, Mode::gallery), 11);
    // If the older key were still consulted, details and columns would fall back to 11 below.
    store.setValue("smallListText", true);  // the per-mode keys now win
    ViewOptions restarted(store);
    EXPECT_EQ(restarted.textSizes(), (Sizes{{Mode::icons, 12}, {Mode::details, 13}, {Mode::columns, 13}, {Mode::gallery, 11}}));
    // The second argument is added to the mode's text size: 11 - 3 = 8.
    EXPECT_EQ(restarted.rowFont(Mode::gallery, -3).pointSizeF(), 8);
}

TEST(ViewOptionsTest, BooleansDefaultPersistAndPreviewsNeedARealBoolToTurnOff) {
    MemoryKeyValueStore store;
    // A string is not a boolean, so it does not switch previews off and the default of true holds
    // until setIconPreviews stores a real false.
    store.setValue("viewOptions.iconPreviews", std::string("no"));
    {
        ViewOptions options(store);
        EXPECT_TRUE(options.iconPreviews());
        EXPECT_FALSE(options.cairnsAboveFiles() || options.relativeDates() || options.monospace() || options.iconItemInfo());
        options.setIconPreviews(false);
        options.setMonospace(true);
    }
    ViewOptions restarted(store);
    EXPECT_FALSE(restarted.iconPreviews());
    EXPECT_TRUE(restarted.monospace());
}

TEST(ViewOptionsTest, CorruptColumnsFallBackAndAChangeReplacesThem) {
    MemoryKeyValueStore store;
    const std::string junk = "{not json";
    store.setValue("recordTableColumns.v1", Bytes(junk.begin(), junk.end()));
    {
        ViewOptions options(store);
        EXPECT_TRUE(options.columns().columns.empty());
        // Reading unusable columns leaves the stored bytes as they were. Only the setColumn below
        // replaces them.
        EXPECT_EQ(*store.bytesValue("recordTableColumns.v1"), Bytes(junk.begin(), junk.end()));
        options.setColumn("notes", false);
    }
    ViewOptions restarted(store);
    EXPECT_FALSE(restarted.columns().isShown("notes"));
    // A column the customization does not mention counts as shown.
    EXPECT_TRUE(restarted.columns().isShown("size"));
}

TEST(ViewOptionsTest, ColumnOrderKeepsUnlistedColumnsBesideTheirDeclaredNeighbours) {
    ColumnCustomization columns;
    columns.setOrder({"size", "title"});
    columns.setWidth("title", 400);
    // The saved order names only size and title. Filename and notes are declared after title, so
    // they follow it to its new place, giving size, title, filename, notes.
    EXPECT_EQ(columns.order({"title", "filename", "notes", "size"}),
              (std::vector<std::string>{"size", "title", "filename", "notes"}));
    const auto back = ColumnCustomization::fromJSON(columns.toJSON());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, columns);
    // One unknown visibility value rejects the whole text rather than just that column.
    EXPECT_FALSE(ColumnCustomization::fromJSON(R"({"columns":[{"id":"a","visibility":"sideways"}]})"));
}

TEST(ViewOptionsTest, SortFieldsMatchByFieldAlone) {
    using Field = ViewOptions::SortField;
    // The direction plays no part in the match: size with true is found although the pop-up's own
    // key for size uses false.
    EXPECT_EQ(ViewOptions::matching({SortKey::Field::size, true}), Field::size);
    EXPECT_EQ(ViewOptions::matching({SortKey::Field::name, false}), Field::name);
    EXPECT_EQ(ViewOptions::matching({SortKey::Field::created, true}), std::nullopt);
    EXPECT_EQ(ViewOptions::sortKey(Field::modified), (SortKey{SortKey::Field::modified, false}));
    EXPECT_EQ(parseDisplayMode("gallery"), Mode::gallery);
    // Mode names are matched with their case.
    EXPECT_EQ(parseDisplayMode("Gallery"), std::nullopt);
}

TEST(ViewOptionsTest, NamesSortWithNumbersByValueAndSizesLargestFirst) {
    std::vector<RecordItem> records(4);
    const char* names[] = {"file10", "File2", "file1", "apple"};
    for (int i = 0; i < 4; ++i) {
        records[i].name = names[i];
        // Gives file10 0, File2 100, file1 200 and apple 300, so that order by size differs from
        // order by name.
        records[i].size = i * 100;
    }
    records = RecordOrder::ordered(records, {ViewOptions::sortKey(ViewOptions::SortField::name)}, false);
    std::vector<std::string> sorted;
    for (const auto& r : records) sorted.push_back(r.name);
    // Case is ignored and digits compare as numbers, so the order is 1, 2, 10. Comparing character
    // by character would put file10 before File2.
    EXPECT_EQ(sorted, (std::vector<std::string>{"apple", "file1", "File2", "file10"}));
    records = RecordOrder::ordered(records, {ViewOptions::sortKey(ViewOptions::SortField::size)}, false);
    EXPECT_EQ(records.front().name, "apple");
    // After the sort by size, index 2 holds File2. By name alone apple would come first, so
    // finding -5 in front shows that the last argument lifts this row above the others.
    records[2].id = -5;  // a Cairn row goes first when asked
    records = RecordOrder::ordered(records, {ViewOptions::sortKey(ViewOptions::SortField::name)}, true);
    EXPECT_EQ(records.front().id, -5);
}

TEST(ViewOptionsTest, DateTextFollowsTheRelativeSwitch) {
    MemoryKeyValueStore store;
    ViewOptions options(store);
    // The current time is passed in, three hours after the date, so the relative text does not
    // depend on when the test runs.
    const double when = 1'700'000'000, now = when + 3 * 3600;
    const std::string absolute = options.dateText(when, now);
    EXPECT_THAT(absolute, ::testing::HasSubstr("2023"));
    EXPECT_THAT(absolute, ::testing::Not(::testing::HasSubstr(":20:")));  // no seconds
    options.setRelativeDates(true);
    EXPECT_THAT(options.dateText(when, now), ::testing::HasSubstr("3 hours"));
}

// One date form for the list, its narrow columns, the preview header and Info, in
// the user's locale: a German reader sees the month's name everywhere.
TEST(ViewOptionsTest, TheListAndInfoShowADateAlikeInTheUsersLocale) {
    // The default locale belongs to the whole process. It is kept here and restored at the end, or
    // later tests expecting English text would run in German.
    const icu::Locale was = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale::getGermany(), status);
    ASSERT_TRUE(U_SUCCESS(status));
    MemoryKeyValueStore store;
    ViewOptions options(store);
    const double when = 1'700'000'000;  // 14 November 2023
    const std::string list = options.dateText(when, when + 3 * 3600);
    // Comparing the texts with each other rather than with a fixed string keeps the test
    // independent of the exact wording ICU gives.
    EXPECT_EQ(list, mediumDateTimeText(when));
    EXPECT_EQ(ViewOptions::abbreviatedDateText(when), list);
    EXPECT_THAT(list, ::testing::HasSubstr("Nov"));
    EXPECT_THAT(options.shortDateText(when), ::testing::HasSubstr("Nov"));
    EXPECT_THAT(mediumDateText(when), ::testing::HasSubstr("2023"));
    icu::Locale::setDefault(was, status);
}

TEST(ViewOptionsTest, ADateNobodyKnowsReadsAsADashInEveryForm) {
    MemoryKeyValueStore store;
    ViewOptions options(store);
    for (const bool relative : {false, true}) {
        options.setRelativeDates(relative);
        // Zero means an unknown date in both settings. Taken as a real time, it would read as some
        // 53 years ago with relative dates on.
        EXPECT_EQ(options.dateText(0, 1'700'000'000), "\u2014") << relative;
    }
    EXPECT_EQ(ViewOptions::abbreviatedDateText(0), "\u2014");
    // Info's form: "Jan 1, 1970, 12:00 AM" was never the date of a file.
    EXPECT_EQ(mediumDateTimeText(0), "\u2014");
    // Negative times count as unknown too.
    EXPECT_EQ(mediumDateText(-1), "\u2014");
    EXPECT_THAT(mediumDateTimeText(1'700'000'000), ::testing::HasSubstr("2023"));
}

}  // namespace
}  // namespace orvane
