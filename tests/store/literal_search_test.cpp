// Literal word search: required and excluded words, case variants, snippets.

#include "base/text.h"
#include "store/index_store_files.h"
#include "store/index_store_search.h"
#include "store_fixture.h"

using namespace orvane;

namespace {

// Checks the store's literal word search against a few files whose text, note, disk name or
// display name each put one matching rule to the test. SetUp adds the files, then gives one a
// note, gives one a display name and marks one missing. found() searches without a candidate list
// and returns the ids as a set, which the table of cases compares with ids saved in the fixture.
// The other tests call the search facet directly, where limits, candidate lists, word beginnings
// or snippets matter.
class LiteralSearchTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        upper = addFile("/s/1.txt", 0, "\u00dcber alles and more");
        lower = addFile("/s/2.txt", 0, "\u00fcber");
        shout = addFile("/s/3.txt", 0, "\u00dcBER");
        // Lower case followed by upper case is neither all lower, all upper nor capital first, so
        // a search for the same two letters in lower case is expected to miss it.
        mixed = addFile("/s/4.txt", 0, "\u00e9\u00c9");
        // Paired with the "50x" text below: if the percent sign worked as an SQL LIKE wildcard,
        // "50%" would find both files instead of this one.
        percent = addFile("/s/5.txt", 0, "the 50% discount");
        plain = addFile("/s/6.txt", 0, "the 50x discount");
        noted = addFile("/s/7.txt", 0, "");
        named = addFile("/s/giraffe.txt", 0, "");
        missing = addFile("/s/9.txt", 0, "zebra");
        displayed = addFile("/s/10.txt", 0, "");
        // The first letter is stored as a plain u plus a combining mark. The cases for the
        // composed spelling leave this file out, so they also pin that stored text is matched as
        // it is written.
        decomposed = addFile("/s/11.txt", 0, toNFD("\u00fcber"));
        run("UPDATE files SET notes = 'secret zebra' WHERE id = " + std::to_string(noted));
        run("UPDATE files SET display_name = 'hippo' WHERE id = " + std::to_string(displayed));
        store->filesFacet().setFileMissing(missing, true);
    }

    // Passing nullopt leaves the search open to the whole store, and the limit of 1000 is far
    // above the eleven files, so nothing is cut off. The set drops the result order.
    std::set<std::int64_t> found(const std::vector<std::string>& all, const std::vector<std::string>& none) {
        return asSet(store->searchFacet().fileIdsContaining(std::nullopt, all, none, 1000));
    }

    std::int64_t upper = 0, lower = 0, shout = 0, mixed = 0, percent = 0, plain = 0, noted = 0, named = 0,
                 missing = 0, displayed = 0, decomposed = 0;
};

}  // namespace

TEST_F(LiteralSearchTest, RequiredAndExcludedWords) {
    // All fixture files but the missing one. A search with excluded words alone starts from these,
    // so "zebra" excluded leaves this set less the file with the note.
    const std::set<std::int64_t> present = {upper, lower, shout, mixed, percent, plain, noted, named, displayed,
                                            decomposed};
    auto without = [&](std::set<std::int64_t> ids, std::int64_t id) {
        ids.erase(id);
        return ids;
    };
    struct Case {
        std::string label;
        std::vector<std::string> all, none;
        std::set<std::int64_t> expected;
    };
    const std::vector<Case> cases = {
        {"non-ASCII in every case form", {"\u00fcber"}, {}, {upper, lower, shout}},
        {"upper-case term", {"\u00dcBER"}, {}, {upper, lower, shout}},
        {"letters cased in no variant", {"\u00e9\u00e9"}, {}, {}},
        {"percent is literal", {"50%"}, {}, {percent}},
        {"ASCII in any case", {"DISCOUNT"}, {}, {percent, plain}},
        {"note counts, missing files never", {"zebra"}, {}, {noted}},
        {"disk name counts", {"giraffe"}, {}, {named}},
        {"display name does not", {"hippo"}, {}, {}},
        {"excluded word", {"discount"}, {"50%"}, {plain}},
        {"excluded word in the note", {}, {"zebra"}, without(present, noted)},
        {"empty excluded term is ignored", {"discount"}, {""}, {percent, plain}},
        {"empty required term is ignored", {"", "discount"}, {}, {percent, plain}},
    };
    for (const auto& c : cases) EXPECT_EQ(found(c.all, c.none), c.expected) << c.label;
}

TEST_F(LiteralSearchTest, CandidatesAndLimits) {
    const std::vector<std::int64_t> among = {missing, upper};
    EXPECT_EQ(store->searchFacet().fileIdsContaining(among, {}, {}, 5), among);  // no terms: unchanged, missing files too
    EXPECT_EQ(store->searchFacet().fileIdsContaining(std::nullopt, {}, {""}, 5), std::vector<std::int64_t>{});
    // An empty candidate list means no file may match, unlike nullopt, which sets no restriction.
    EXPECT_EQ(store->searchFacet().fileIdsContaining(std::vector<std::int64_t>{}, {"x"}, {}, 5), std::vector<std::int64_t>{});
    EXPECT_EQ(store->searchFacet().fileIdsContaining(among, {"alles"}, {}, 5), std::vector<std::int64_t>{upper});
    // Two files contain "the", so a single result shows that the limit is applied.
    EXPECT_EQ(store->searchFacet().fileIdsContaining(std::nullopt, {"the"}, {}, 1).size(), 1u);
    EXPECT_TRUE(store->searchFacet().exactMatches(std::nullopt, {}, {"zebra"}, "zebra", 100).empty());
    EXPECT_TRUE(store->searchFacet().exactMatches(std::vector<std::int64_t>{}, {"zebra"}, {}, "zebra", 100).empty());
}

TEST_F(LiteralSearchTest, SnippetsSurroundThePhrase) {
    std::string late = "Sewingneedle";  // the phrase inside a word does not count
    late += std::string(486, 'a');
    late += " Needle";
    late += std::string(600, 'b');
    const auto lateId = addFile("/s/late.txt", 0, late);
    std::string early(48, 'c');
    early += " needle";
    early += std::string(600, 'd');
    const auto earlyId = addFile("/s/early.txt", 0, early);

    auto rows = store->searchFacet().exactMatches(std::nullopt, {"needle"}, {}, "NEEDLE", 100);
    std::map<std::int64_t, std::string> snippets;
    for (const auto& row : rows) snippets[row.fileId] = row.snippet;
    ASSERT_EQ(snippets.size(), 2u);
    // The 12 letters and 486 fillers end at index 498, the space takes that index and "Needle"
    // starts at 499. The snippet starts 130 characters before it, at 369, and is 320 long.
    EXPECT_EQ(snippets[lateId], late.substr(369, 320));  // characters 370 to 689
    // Here the phrase starts at index 49, less than 130 from the beginning, so the snippet starts
    // at 0 and still has its full 320 characters.
    EXPECT_EQ(snippets[earlyId], early.substr(0, 320));
}

TEST_F(LiteralSearchTest, WordsMatchWhereTheyBegin) {
    const auto inside = addFile("/s/please.txt", 0, "Please release the deposit");
    const auto starts = addFile("/s/leases.txt", 0, "Two LEASES, one leased flat");
    const auto unspaced = addFile("/s/tokyo.txt", 0, "\u6771\u4EAC\u90FD\u5E81");
    const std::vector<std::int64_t> among = {inside, starts, unspaced};
    const auto ids = [&](const std::vector<std::string>& all, const std::vector<std::string>& none) {
        return asSet(store->searchFacet().fileIdsContaining(among, all, none, 10));
    };
    EXPECT_EQ(ids({"lease"}, {}), (std::set<std::int64_t>{starts}));
    EXPECT_EQ(ids({"the deposit"}, {}), (std::set<std::int64_t>{inside}));
    EXPECT_EQ(ids({"he deposit"}, {}), (std::set<std::int64_t>{}));
    // Exclusion follows the same rule as inclusion: "Please" and "release" hold "lease" only
    // inside a word, so that file stays.
    EXPECT_EQ(ids({}, {"lease"}), (std::set<std::int64_t>{inside, unspaced}));
    // The term starts at the second character of the text. In a script written without spaces a
    // match there must still count.
    EXPECT_EQ(ids({"\u4EAC\u90FD"}, {}), (std::set<std::int64_t>{unspaced}));

    const auto rows = store->searchFacet().exactMatches(among, {"lease"}, {}, "lease", 10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().fileId, starts);
}
