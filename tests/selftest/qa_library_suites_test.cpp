// The judgments of the suites that drive the library window, on a real store
// where they read one: the smart-folder rules against their reference and
// against a store whose LIKE patterns lost their escapes, the file manager's
// order, accented names, hostile display names and menu titles, and the walk
// up a Cairn's parents.

#include "base/text.h"
#include "library/library_values.h"
#include "selftest/qa_commands.h"
#include "selftest/qa_drops.h"
#include "selftest/qa_features.h"
#include "selftest/qa_text.h"
#include "store/cairn_rows.h"
#include "store/index_store_favorites.h"
#include "store/index_store_scopes.h"
#include "store/store_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvane {
namespace {

// Tests the self-test suites' own judging functions with inputs whose verdict is known, both good
// ones that must yield no findings and faulty ones that must be reported. The smart-folder rules
// run through this fixture: it fills a store with the suite's file names, keeps their records as
// candidates, and passes the store's matches to the judge as a callback. The display names also go
// through a real store. The sort order, accented names, menu titles and parent walks are judged on
// values built in memory.
class FeatureRulesTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        for (const auto& name : QAFeatures::visibleNames()) addFile("/tmp/orvane-qa-features/" + name);
        candidates = store->scopesFacet().records(LibraryScope::all(), std::nullopt, false);
        ASSERT_EQ(candidates.size(), 10u);
    }
    std::set<std::int64_t> storeMatches(const SmartCriteria& criteria) {
        std::set<std::int64_t> ids;
        for (const auto& row : store->scopesFacet().records(LibraryScope::smart(0), criteria, false)) ids.insert(row.id);
        return ids;
    }
    std::vector<RecordItem> candidates;
};

TEST_F(FeatureRulesTest, TheStoresRulesAgreeWithTheReference) {
    // The judge asks the callback for the ids that match each rule and compares them with its own
    // reading of the same candidates, so both sides must see the same ten files.
    const auto found = QAFeatures::smartFolderFindings(
        candidates, [this](const SmartCriteria& criteria) { return storeMatches(criteria); });
    // The message is evaluated only when the check fails, so front() is not reached on an empty
    // list.
    EXPECT_TRUE(found.empty()) << found.front();
}

// The fault the suite exists for: a store whose patterns carry "%" and "_" as
// they are, the LIKE escape removed, lets them act as wildcards.
TEST_F(FeatureRulesTest, WithoutTheLikeEscapeRules3_4_6_7And10AreReported) {
    sqlite3* db = IndexStoreTestAccess::db(*store);
    auto unescaped = [&](const SmartCriteria& criteria) {
        const SmartRule& rule = criteria.rules.front();
        // Only a single rule whose text holds a wildcard character takes the raw query. The others
        // go to the real store, so whatever is reported comes from the lost escape alone.
        if (criteria.rules.size() != 1 || rule.text.find_first_of("%_") == std::string::npos) return storeMatches(criteria);
        const bool negated = rule.op == SmartRule::Op::notContains;
        std::set<std::int64_t> ids;
        sqlite3_stmt* stmt = nullptr;
        // The text is bound as a parameter and can't change the statement, but LIKE still reads
        // "%" and "_" inside the bound value as wildcards.
        const std::string query = std::string("SELECT id FROM files WHERE name ") + (negated ? "NOT " : "") +
                                  "LIKE '%' || ?1 || '%'";
        // EXPECT and not ASSERT, because a fatal assertion returns nothing and this lambda has to
        // return a set.
        EXPECT_EQ(sqlite3_prepare_v2(db, query.c_str(), -1, &stmt, nullptr), SQLITE_OK);
        // SQLITE_TRANSIENT has SQLite make its own copy of the text.
        sqlite3_bind_text(stmt, 1, rule.text.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(stmt) == SQLITE_ROW) ids.insert(sqlite3_column_int64(stmt, 0));
        sqlite3_finalize(stmt);
        return ids;
    };
    const auto found = QAFeatures::smartFolderFindings(candidates, unescaped);
    std::vector<std::string> rules;
    // Keeps the part that names the rule and drops the counts, so the list below depends only on
    // which rules failed.
    for (const auto& sentence : found) rules.push_back(sentence.substr(0, sentence.find("] matched")));
    EXPECT_EQ(rules, (std::vector<std::string>{"smart folder [Title contains “%”", "smart folder [Title contains “_”",
                                               "smart folder [Title contains “report_final”",
                                               "smart folder [Title does not contain “%”",
                                               "smart folder [File Name contains “a_b”"}));
    // With "%" as the text the pattern becomes "%%%", which matches all ten names. One of them
    // really contains the character, so nine are wrong and none is missing.
    EXPECT_EQ(found.front(), "smart folder [Title contains “%”] matched 10, expected 1 (9 it shouldn't, 0 it should)");
}

TEST(FeatureCatalog, TheCatalogChoosesByMemoryAsTheTableSays) {
    // 16 shifted left by 30 is 16 GiB in bytes, 17,179,869,184. The 64-bit type is needed because
    // the value doesn't fit in 32 bits.
    EXPECT_TRUE(QAFeatures::modelCatalogFindings(std::uint64_t{16} << 30).empty());
}

TEST(TextOrder, TheListOrderIsTheFileManagersAndAByteOrderIsReported) {
    std::vector<RecordItem> rows;
    // The id is the number of rows so far, so the rows are numbered from 0 in the fixture's order.
    for (const auto& [name, text] : QAText::fixture()) rows.push_back(RecordItem{.id = std::ssize(rows), .name = name});
    std::vector<std::string> listed;
    for (const auto& row : RecordOrder::ordered(rows, SortOrder{SortKey{}}, false)) listed.push_back(row.name);
    // Digits compare as numbers, so 9 comes before 10 and 20 before 100, and case is ignored, so
    // "Banana" falls between "apple" and the files.
    EXPECT_EQ(listed, (std::vector<std::string>{"apple.md", "Banana.md", std::string(QAText::kComposed) + "-composed.md",
                                                std::string(QAText::kDecomposed) + "-decomposed.md", "file 1.md",
                                                "file 2.md", "file 9.md", "file 10.md", "file 11.md", "file 20.md",
                                                "file 100.md", "Zebra.md"}));
    EXPECT_TRUE(QAText::sortingFindings(listed).empty());

    // Bytes with ASCII case ignored: the order a plain SQL ORDER BY gives.
    auto bytes = listed;
    // Comparing bytes puts "file 10" before "file 2", since "1" is less than "2" at the first
    // character that differs.
    std::ranges::sort(bytes, [](const std::string& a, const std::string& b) { return lowercased(a) < lowercased(b); });
    const auto found = QAText::sortingFindings(bytes);
    // Fatal, because the lines below index both findings.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(found[0].starts_with("\"file 10\" sorts before \"file 2\""));
    EXPECT_TRUE(found[1].starts_with("the list's order differs from the file manager's for "));
    EXPECT_TRUE(found[1].ends_with(" of 12 names"));
}

TEST(TextNames, BothSpellingsOfAnAccentedNameAreFoundByEither) {
    // Each stored spelling is searched with both, four pairings in all, so a match that compared
    // bytes would fail on the two mixed ones.
    for (const char* name : {QAText::kComposed, QAText::kDecomposed}) {
        const RecordItem row{.name = std::string(name) + "-x.md"};
        EXPECT_TRUE(QAText::nameMatches(row, QAText::kComposed)) << name;
        EXPECT_TRUE(QAText::nameMatches(row, QAText::kDecomposed)) << name;
    }
}

class DisplayNameTest : public StoreTest {};

TEST_F(DisplayNameTest, TheStoreKeepsNoHostileDisplayName) {
    const auto id = addFile("/lib/doc-0.md");
    std::size_t asGiven = 0;
    for (const auto& [label, name] : QACommands::nameCases()) {
        // The call succeeds even for a hostile name: the store accepts the request and cleans what
        // it keeps, so the check has to read the record back.
        EXPECT_TRUE(store->favoritesFacet().setDisplayName(id, name));
        const auto stored = store->scopesFacet().record(id);
        ASSERT_TRUE(stored);
        EXPECT_TRUE(QACommands::storedNameFindings(label, stored->name).empty()) << label;
        // Judges the raw name as well. Without this count the loop would also pass if the judge
        // never found anything.
        asGiven += QACommands::storedNameFindings(label, name).size();
    }
    // Stored as given, the newline, the carriage return, the length and the override would be found.
    EXPECT_EQ(asGiven, 4u);
}

TEST(CommandMenus, TitlesOfferedWithoutASelectionAreListedInOrder) {
    // Neither title acts on a selection, so there is nothing to report and the result is empty.
    EXPECT_EQ(QACommands::offeredWithoutSelection({"New Cairn", "Find"}), std::nullopt);
    // New Cairn is left out and the other two come back sorted, not in menu order. Two titles take
    // "are" and a single one, as below, takes "is".
    EXPECT_EQ(QACommands::offeredWithoutSelection({"Open File", "New Cairn", "Move to Trash"}),
              "with nothing selected, Move to Trash, Open File are still offered in the menus — pressing it does "
              "nothing and says nothing");
    EXPECT_EQ(QACommands::offeredWithoutSelection({"Print…"}),
              "with nothing selected, Print… is still offered in the menus — pressing it does nothing and says nothing");
}

TEST(DropWalk, AWalkUpFindsALoopAndEndsAtTheTop) {
    const std::vector<Cairn> chain = {{.id = 1}, {.id = 2, .parentId = 1}, {.id = 3, .parentId = 2}};
    // From 3 the walk goes to 2, then to 1, which has no parent, and ends there.
    EXPECT_FALSE(QADrops::walkUpLoops(chain, 3));
    const std::vector<Cairn> loop = {{.id = 1, .parentId = 2}, {.id = 2, .parentId = 1}};
    // From 1 the walk goes to 2 and back to 1. It has to notice the return, as no Cairn without a
    // parent would ever end it.
    EXPECT_TRUE(QADrops::walkUpLoops(loop, 1));
}

}  // namespace
}  // namespace orvane
