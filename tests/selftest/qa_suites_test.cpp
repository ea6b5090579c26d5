// The pieces of the coherence, concurrency, duplicate-content and fuzz
// suites that decide: labels, wordings, the quiet-index rule, the watchdog's
// progress rule, the fixture commands, and the fuzz checks on a real store.

#include "base/key_value_store.h"
#include "base/temporary_files.h"
#include "search/nl_embedder.h"
#include "search/search_engine.h"
#include "search/vector_index.h"
#include "selftest/qa_coherence.h"
#include "selftest/qa_concurrency.h"
#include "selftest/qa_duplicates.h"
#include "selftest/qa_fuzz.h"
#include "store/index_store_cairns.h"
#include "store/index_store_favorites.h"
#include "store/index_store_files.h"
#include "store/index_store_scopes.h"
#include "store/index_store_tags.h"
#include "store/store_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(FuzzInputs, LabelsShowWhatCannotBeSeen) {
    const auto& nasty = QAFuzz::nasty();
    // The cases below pick inputs by position, so the count is pinned first: with 63 inputs, index
    // 62 is the last valid one. ASSERT ends the test before a shorter list could be read past its
    // end. An input added or removed in the middle shifts these positions and those used in the
    // next test.
    ASSERT_EQ(nasty.size(), 63u);
    // Short inputs are shown whole, with invisible characters spelled as U+ and their unpadded hex
    // code, so a tab becomes U+9. Long ones give their length and their first twelve characters.
    // That prefix is counted in characters, not bytes: it takes 12 bytes for the run of a's but 48
    // bytes for nasty[56].
    const std::pair<std::string, std::string> cases[] = {
        {nasty[0], "<empty>"},
        {nasty[43], "👨U+200D👩U+200D👧U+200D👦"},
        {nasty[61], "U+0embedded-nul"},
        {nasty[62], "line1U+Aline2U+Dline3U+DU+Aline4"},
        {nasty[55], "<10000 chars starting “aaaaaaaaaaaa”>"},
        {nasty[57], "<500 chars starting “''''''''''''”>"},
        {nasty[56], "<2000 chars starting “" + std::string(nasty[56].substr(0, 48)) + "”>"},
        {nasty[3], "U+9U+9U+9"},
        {nasty[53], "U+202E"},
        {nasty[49], "e\u0301"},
        {nasty[10], "'; DROP TABLE files;--"},
    };
    for (const auto& [input, label] : cases) EXPECT_EQ(QAFuzz::label(input), label);
    // One NUL plus the 12 characters of "embedded-nul". A string cut at its first NUL would be
    // empty and would no longer exercise this case.
    EXPECT_EQ(nasty[61].size(), 13u);
}

TEST(FuzzInputs, BlankInputsAreBlankInTheirCheckForm) {
    const auto& nasty = QAFuzz::nasty();
    // Index 3 holds three tabs and 53 a lone U+202E, so the check form drops white space and
    // invisible format characters alike.
    for (const int blank : {1, 2, 3, 51, 52, 53}) EXPECT_EQ(QAFuzz::checkForm(nasty[blank]), "") << blank;
    EXPECT_EQ(QAFuzz::checkForm(nasty[61]), "embedded-nul");
    // Dropping works at the front (space, U+200B), in the middle (U+FEFF) and at the end
    // (newline), not just as a trim.
    EXPECT_EQ(QAFuzz::checkForm(" \u200Bx\uFEFFy\n"), "xy");
}

// The fuzz checks against a real store and search engine holding the seeded files.
class FuzzChecksTest : public StoreTest {
protected:
    // The base SetUp has to go first, because the engine is built on *store.
    void SetUp() override {
        StoreTest::SetUp();
        engine = std::make_unique<SearchEngine>(*store, index, active, engineSettings);
        for (int i = 0; i < QAFuzz::kSeededFiles; ++i) {
            const std::string name = QAFuzz::fixtureName(i), text = QAFuzz::fixtureText(i);
            const auto vector = *nl->embedDocuments({text}).front();
            // Each seeded file is stored as exactly one chunk holding its whole text, so one
            // vector per file is enough and chunkIds.front() below is that file's only chunk.
            auto stored = store->filesFacet().replaceFile(0, "/fuzz/" + name, name, 100, 10, 500, "Markdown", text,
                                             {ChunkInput{text, vector, std::nullopt}});
            ASSERT_TRUE(stored);
            // The index entry uses the chunk and file ids the store just handed out, and the same
            // vector. Ids made up here would let the engine find entries that match no stored
            // chunk.
            index.append(stored->chunkIds.front(), stored->fileId, "/fuzz/" + name, vector);
        }
    }
    // Runs the given steps on a fresh QAFuzz and hands back what it reported, in order. The vector
    // is declared before the fuzz object, so the reporting callback refers to a live vector for as
    // long as that object exists.
    std::vector<std::string> run(const std::function<void(QAFuzz&)>& steps) {
        std::vector<std::string> findings;
        QAFuzz fuzz(*store, *engine, [&](std::string f) { findings.push_back(std::move(f)); });
        steps(fuzz);
        return findings;
    }

    // Members are initialised in this order and destroyed in reverse: active needs nl already
    // made, and the engine, being last, goes away before the index, the embedder and the settings
    // it was built with.
    std::shared_ptr<NLEmbedder> nl = std::make_shared<NLEmbedder>();
    ActiveEmbedder active{nl};
    VectorIndex index;
    MemoryKeyValueStore engineSettings;
    std::unique_ptr<SearchEngine> engine;
};

TEST_F(FuzzChecksTest, EveryHostileInputRoundTripsThroughTheStoreAndEngines) {
    // The inputs pass through Cairns and tags as well, so an empty findings list is not enough:
    // the Cairns must equal this snapshot afterwards and no tag may stay behind.
    const auto cairnsBefore = store->cairnsFacet().cairns();
    const auto findings = run([](QAFuzz& fuzz) { fuzz.runAll(); });
    EXPECT_EQ(findings, std::vector<std::string>{});
    EXPECT_EQ(store->cairnsFacet().cairns(), cairnsBefore);
    EXPECT_TRUE(store->tagsFacet().allTags().empty());
}

TEST_F(FuzzChecksTest, ALostFileAndTheFullCountAreReported) {
    const auto id = store->scopesFacet().records(LibraryScope::all(), std::nullopt, false).front().id;
    EXPECT_TRUE(store->filesFacet().deleteFile(id));
    // Only the integrity check runs here, with no hostile input, so the file deleted above is the
    // one possible cause of a finding: 40 seeded, 39 left.
    const auto findings = run([](QAFuzz& fuzz) { fuzz.checkIntegrity(); });
    EXPECT_EQ(findings, std::vector<std::string>{
                            "after fuzzing, only 39 of 40 seeded files remain — something deleted data"});
    // The heading counts all 45 findings while the list is cut short. The title and the blank line
    // give 2 newlines and 45 joined lines would add at least 44, so the 41 counted below mean that
    // some were left out.
    std::vector<std::string> many(45, "problem");
    const auto report = QAFuzz::reportText(many);
    EXPECT_TRUE(report.starts_with("Orvane input fuzz — 63 adversarial inputs, 45 finding(s)\n\n  problem\n"));
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 41);
    EXPECT_EQ(QAFuzz::reportText({}), "Orvane input fuzz — 63 adversarial inputs, 0 finding(s)\n");
}

TEST(CoherenceWords, ParityFindingsSayWhichWayTheIndexDrifted) {
    EXPECT_EQ(QACoherence::parityFinding("after 90 edits", 120, 120), std::nullopt);
    // Fewer entries than chunks: 120 - 118 = 2 chunks that a search can't reach. The sign of the
    // difference picks the wording, since the two directions harm search in different ways.
    EXPECT_EQ(QACoherence::parityFinding("after 90 edits", 118, 120),
              "after 90 edits: the search index holds 118 entries but the library has 120 chunks — 2 chunks are "
              "missing from the index and cannot be found at all.");
    // More entries than chunks: 123 - 120 = 3 left-over entries. The number is given as a positive
    // count in both directions.
    EXPECT_EQ(QACoherence::parityFinding("x", 123, 120),
              "x: the search index holds 123 entries but the library has 120 chunks — 3 entries point at chunks "
              "that no longer exist. They keep their full scores and compete for the fixed 400-slot candidate pool, "
              "so live text gets crowded out of search.");
    // The visual index follows the same rule against image feature prints: 6 - 5 = 1 missing here,
    // 8 - 6 = 2 left over in the next case.
    EXPECT_EQ(QACoherence::visualParityFinding("y", 5, 6),
              "y: the visual index holds 5 entries for 6 image feature print(s) — 1 image(s) cannot be matched "
              "visually at all.");
    EXPECT_EQ(QACoherence::visualParityFinding("y", 8, 6),
              "y: the visual index holds 8 entries for 6 image feature print(s) — 2 belong to images that were "
              "changed or removed. They still compete for the 60 slots Find Similar Images selects from, so real "
              "matches get crowded out.");
}

TEST(CoherenceWait, QuietNeedsANewPassThenSevenEqualCounts) {
    // 100 is the time of the last pass known at the start. Only a pass with a later time lets the
    // watch begin counting.
    QACoherence::QuietWatch watch(100);
    int reads = 0;
    std::int64_t count = 10;
    // The count is passed as a function, and reads records how often it was called. That is how
    // the test can tell a poll that skipped the count from one that read it.
    auto chunks = [&] {
        ++reads;
        return count;
    };
    EXPECT_FALSE(watch.poll(100, chunks));  // no newer pass yet
    EXPECT_FALSE(watch.poll(101, chunks));  // the pass is seen; the count is not read in that poll
    EXPECT_EQ(reads, 0);
    // Three equal readings of 10, not enough to be quiet. They must not carry over: if they did,
    // the fourth reading of 12 below would already make seven.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(watch.poll(101, chunks));
    count = 12;  // still moving: counting starts again
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(watch.poll(101, chunks)) << i;
    // The seventh reading of 12. The reading that first showed the change counts as one of the
    // seven, so six polls are refused and this one is accepted.
    EXPECT_TRUE(watch.poll(101, chunks));
    EXPECT_EQ(QACoherence::sweepTime("1766000000.5"), 1766000000.5);
    // Text that is no number and a missing value both read as 0 instead of failing, so the caller
    // has a time to compare in either case.
    EXPECT_EQ(QACoherence::sweepTime("soon"), 0);
    EXPECT_EQ(QACoherence::sweepTime(std::nullopt), 0);
}

TEST(CoherenceFixture, ShellCommandsKeepEveryPathOneWord) {
    PrivateFolder folder("orvane-coherence-test-");
    // The folder name holds what a shell would act on: a single quote, spaces, a variable,
    // backticks and double quotes, and a %s that a printf format would consume. Each command has
    // to pass it on as one literal word.
    const fs::path odd = fs::path(folder.path()) / "it's a $HOME `x` \"folder\" %s";
    fs::create_directories(odd);
    // The added line has a percent sign and a backslash followed by n, two characters and not a
    // newline. Both must reach the file unchanged, which the byte-for-byte comparison below shows.
    const std::string content = QACoherence::fileText("doc-1.md", "alpha1") + "100% \\n done\n";
    ASSERT_TRUE(QACoherence::shell(QACoherence::writeCommand(odd / "doc-1.md", content)));
    std::ifstream in(odd / "doc-1.md", std::ios::binary);
    std::ostringstream read;
    read << in.rdbuf();
    EXPECT_EQ(read.str(), content);
    ASSERT_TRUE(QACoherence::shell(QACoherence::moveCommand(odd / "doc-1.md", odd / "moved-1.md")));
    EXPECT_TRUE(fs::exists(odd / "moved-1.md"));
    ASSERT_TRUE(QACoherence::shell(QACoherence::removeCommand(odd / "moved-1.md")));
    EXPECT_TRUE(QACoherence::shell(QACoherence::removeCommand(odd / "moved-1.md")));  // absent is fine
    EXPECT_FALSE(fs::exists(odd / "moved-1.md"));

    const auto image = QACoherence::imagePNG(3);
    ASSERT_TRUE(image);
    // The hex escape ends after 89 because P is no hex digit, so this is the byte 0x89 followed by
    // "PNG", the start of the PNG signature.
    EXPECT_TRUE(image->starts_with("\x89PNG"));
    // The same number gives the same bytes and another number gives different ones, so a fixture
    // image can be made again exactly and still be told from its neighbours.
    EXPECT_EQ(QACoherence::imagePNG(3), image);
    EXPECT_NE(QACoherence::imagePNG(4), image);
}

TEST(SoakWatchdog, ProgressMeansSomeCountRose) {
    using Counts = QAConcurrency::Counts;
    EXPECT_FALSE(QAConcurrency::progressed({}, {}));
    EXPECT_FALSE(QAConcurrency::progressed({{"search", 4}}, {{"search", 4}}));
    // A rise in any one count is enough. A name absent from the earlier counts is taken as 0, so
    // health at 1 is progress in the next case, while health at 0 in the one after is not.
    EXPECT_TRUE(QAConcurrency::progressed({{"search", 4}}, {{"search", 5}, {"health", 0}}));
    EXPECT_TRUE(QAConcurrency::progressed({{"search", 4}}, {{"search", 4}, {"health", 1}}));
    EXPECT_FALSE(QAConcurrency::progressed({{"search", 4}}, {{"search", 4}, {"health", 0}}));
    // The counts are given out of order and come back sorted by name, with no trailing space.
    EXPECT_EQ(QAConcurrency::workLine(Counts{{"snapshot", 2}, {"digest-read", 10}, {"write-tags", 1}}),
              "digest-read=10 snapshot=2 write-tags=1");
    EXPECT_EQ(QAConcurrency::workLine({}), "");
}

class SoakTest : public StoreTest {};

TEST_F(SoakTest, ElevenWorkersRunUntilTheDeadlineAndNoneAtZeroSeconds) {
    PrivateFolder folder("orvane-soak-test-");
    auto nl = std::make_shared<NLEmbedder>();
    ActiveEmbedder active{nl};
    VectorIndex index;
    MemoryKeyValueStore engineSettings;
    SearchEngine engine{*store, index, active, engineSettings};
    {
        // With the deadline already reached, no worker may complete a step. The 50 ms pause gives
        // a wrongly started one time to show up in the counts, and the inner block ends this run
        // before the next uses the same folder.
        QAConcurrency none(*store, engine, folder.path());
        none.start(std::chrono::steady_clock::now());
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(QAConcurrency::workLine(none.completed()), "");
    }
    QAConcurrency soak(*store, engine, folder.path());
    soak.writeFixture();
    EXPECT_TRUE(fs::exists(fs::path(folder.path()) / "soak-299.md"));
    const auto deadline = std::chrono::steady_clock::now() + 400ms;
    soak.start(deadline);
    // Waiting 300 ms past the deadline lets a step begun just before it finish before the counts
    // are read.
    std::this_thread::sleep_until(deadline + 300ms);
    const auto counts = soak.completed();
    std::vector<std::string> names;
    for (const auto& [name, count] : counts) {
        names.push_back(name);
        EXPECT_GT(count, 0) << name;
    }
    // The counts come in name order, so the expected list is alphabetical. With the check above,
    // it shows that each of the eleven workers finished at least one step.
    EXPECT_EQ(names, (std::vector<std::string>{"digest-read", "filesystem", "health", "read-records", "retrieve",
                                               "scoped-search", "search", "snapshot", "write-cairns", "write-notes",
                                               "write-tags"}));
    std::vector<std::string> findings;
    soak.verify([&](std::string f) { findings.push_back(std::move(f)); });
    // An empty library gives an ordinary search nothing to find.
    EXPECT_EQ(findings, std::vector<std::string>{"after the soak, an ordinary search returns nothing"});
}

// The duplicate-content checks on a real store: what each copy was given is
// what the comparison expects back, and a swapped note or a second Cairn is named.
class DuplicatesTest : public StoreTest {};

TEST_F(DuplicatesTest, TheComparisonNamesWhatASwapOrADoubleFilingDid) {
    for (const auto& [name, text] : QADuplicates::fixture()) addFile("/dupes/" + name, 0, text);
    std::vector<std::string> findings;
    QADuplicates checks(*store, [&](std::string f) { findings.push_back(std::move(f)); });
    ASSERT_TRUE(checks.organise());
    // Nothing has been wiped or restored yet, so this is the baseline: the comparison must accept
    // what organise just did before its complaints mean anything.
    checks.compareRestored();
    EXPECT_EQ(findings, std::vector<std::string>{});

    // Looks up a file's id by name in the whole library. It gives 0 when no record has that name.
    auto id = [&](const std::string& name) {
        for (const auto& r : store->scopesFacet().records(LibraryScope::all(), std::nullopt, false)) {
            if (r.name == name) return r.id;
        }
        return std::int64_t{0};
    };
    // Three changes on three different files, one each to note, Cairn and tag. Each must be
    // counted once under its own heading, so a finding of 1 also shows that no change spilled into
    // another check.
    EXPECT_TRUE(store->favoritesFacet().setFileNote(id("copy-of-3.md"), "the one to keep, 3"));
    // The copy joins Taxes without leaving the Cairn it was filed in, which is what puts it in
    // both.
    for (const auto& cairn : store->cairnsFacet().cairns()) {
        if (cairn.name == "Taxes") {
            EXPECT_TRUE(store->cairnsFacet().addFiles({id("copy-of-5.md")}, cairn.id));
        }
    }
    EXPECT_TRUE(store->tagsFacet().removeTag("keep", {id("original-7.md")}));
    checks.compareRestored();
    EXPECT_EQ(findings, (std::vector<std::string>{
                            "after restore, 1 copies ended up in BOTH Cairns — one file wearing the other's filing",
                            "after restore, 1 of 24 copies lost or swapped their tag",
                            "after restore, 1 of 24 copies lost or swapped their note"}));

    // The callback appends to this same vector, so the earlier findings have to go before the next
    // comparison.
    findings.clear();
    // After the wipe all 24 files fail on each of the three points. The comparison therefore holds
    // its own idea of what each file was given and does not take it from the store's present
    // state.
    checks.wipe();
    checks.compareRestored();
    EXPECT_EQ(findings, (std::vector<std::string>{"after restore, 24 of 24 copies lost their Cairn",
                                                  "after restore, 24 of 24 copies lost or swapped their tag",
                                                  "after restore, 24 of 24 copies lost or swapped their note"}));
    EXPECT_TRUE(store->tagsFacet().allTags().empty());
}

}  // namespace
}  // namespace orvane
