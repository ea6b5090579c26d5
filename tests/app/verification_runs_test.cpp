/*
 * Checks the application's verification runs, first by calling the functions that build their
 * report lines and then by launching the real binary. Environment variables select what a launch
 * does, and the tests read its standard output, standard error and exit code. Some runs end by
 * themselves; others leave the application running, so the test watches for the awaited text or
 * stored data and then sets a cancel flag. Launches within one test share a scratch home and
 * index, so a later one can find what an earlier one stored.
 */
#include "app/verification_runs.h"

#include "base/child_process.h"
#include "base/temporary_files.h"
#include "extract/fixtures.h"
#include "store/index_status.h"
#include "store/library_records.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace orvane {
namespace {

using namespace std::chrono_literals;

TEST(VerificationRuns, ReportTexts) {
    IndexHealth health;
    health.searchableCount = 3;
    health.totalCount = 5;
    // The count and the list of files are separate: 7 are counted, 4 are listed, and only the
    // first three are printed by name.
    HealthBucketReport waiting{HealthBucket::waiting, 7, {}};
    for (int i = 0; i < 4; ++i) waiting.files.push_back({"f" + std::to_string(i) + ".pdf", "/x", "in the queue"});
    health.buckets = {waiting, {HealthBucket::noText, 0, {}}};
    EXPECT_EQ(VerificationRuns::healthText(health),
              "searchable=3/5\n  [waiting] count=7 listed=4"
              "\n      • f0.pdf — in the queue\n      • f1.pdf — in the queue\n      • f2.pdf — in the queue"
              "\n  [noText] count=0 listed=0");

    SearchResult result;
    // The percent sign and the space have to come out unchanged, so the name must not be treated
    // as a format string.
    result.path = "/home/a/100% lease.txt";
    result.matchKind = MatchKind::words;
    result.matchedTerms = {"lease", "notice"};
    EXPECT_EQ(VerificationRuns::resultLine(result), "RESULT 100% lease.txt words lease,notice");
    result.matchedTerms.clear();
    result.matchKind = MatchKind::meaning;
    // With no matched terms the line still ends in the space that follows the match kind.
    EXPECT_EQ(VerificationRuns::resultLine(result), "RESULT 100% lease.txt meaning ");

    // An archive that cannot be opened gives a complete line all the same, with -1 for the PDF
    // pages and a dash for each name.
    EXPECT_EQ(VerificationRuns::comicProbeLine("/nonexistent/none.cbz"),
              "Orvane QA comic: entries 0, pages 0, pdf pages -1, bytes 0, first - last -");
    test::TempFolder folder;
    // Entries are stored with p10 before p2, yet p2 must be the first page, so names are ordered
    // by number and not by text or archive position. ComicInfo.xml counts as an entry but not as a
    // page, hence 3 entries and 2 pages.
    const auto comic = folder.zip("c.cbz", {{"ComicInfo.xml", "<ComicInfo/>"},
                                            {"p10.png", test::picturePNG(1, 60, 90)},
                                            {"p2.png", test::picturePNG(2, 60, 90)}});
    // The byte count in the middle is left open, so only the two ends of the line are compared.
    const auto line = VerificationRuns::comicProbeLine(comic);
    EXPECT_TRUE(line.starts_with("Orvane QA comic: entries 3, pages 2, pdf pages 2, bytes ")) << line;
    EXPECT_TRUE(line.ends_with(", first p2.png last p10.png")) << line;
    // An archive without pictures differs from a missing one only in its entry count, here 1
    // instead of 0.
    EXPECT_EQ(VerificationRuns::comicProbeLine(folder.zip("empty.cbz", {{"notes.txt", "x"}})),
              "Orvane QA comic: entries 1, pages 0, pdf pages -1, bytes 0, first - last -");
    EXPECT_EQ(VerificationRuns::hostileUnicodeInputs().size(), 9u);
}

// The real application, offscreen, in a scratch home.
class LaunchedRun : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so tests do not see each other's
    // index, while all launches inside one test do share it.
    PrivateFolder scratch{"orvane-verify-"};
    std::filesystem::path indexFolder() const { return std::filesystem::path(scratch.path()) / "index"; }

    ChildProcessRequest request(std::vector<std::pair<std::string, std::string>> variables) const {
        ChildProcessRequest request;
        request.executable = ORVANE_BINARY;
        // The index folder must stay the first element: one test erases the front of this list to
        // launch without an isolated index. The caller's variables are appended behind the fixed
        // ones for the same reason.
        request.extraEnvironment = {{"ORVANE_QA_INDEX_DIR", indexFolder().string()},
                                    {"QT_QPA_PLATFORM", "offscreen"},
                                    {"HOME", scratch.path()},
                                    {"XDG_CONFIG_HOME", scratch.path()},
                                    {"XDG_DATA_HOME", scratch.path()}};
        for (auto& variable : variables) request.extraEnvironment.push_back(std::move(variable));
        request.timeoutSeconds = 180;  // a hang is a failure, never a pass
        return request;
    }

    // Stored chunks of the isolated index; 0 while it does not exist.
    int storedChunks() const {
        sqlite3* db = nullptr;
        int count = 0;
        const auto path = (indexFolder() / "index.db").string();
        // Opening read-only does not create a missing file, so polling cannot make an empty
        // database before the application makes its own.
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            // Preparing fails while the table does not exist yet, and the count then stays 0, the
            // same as for a missing database.
            if (sqlite3_prepare_v2(db, "SELECT count(*) FROM chunks", -1, &statement, nullptr) == SQLITE_OK &&
                sqlite3_step(statement) == SQLITE_ROW) {
                count = sqlite3_column_int(statement, 0);
            }
            // Finalizing a null statement does nothing, so this line also serves the case where
            // preparing failed.
            sqlite3_finalize(statement);
        }
        // SQLite usually hands out a connection even when opening fails, so it is closed on both
        // paths.
        sqlite3_close(db);
        return count;
    }
};

TEST_F(LaunchedRun, MarkdownSelfCheckPrintsItsMarkerAndExits) {
    // Both runs are requested at once, and the Markdown marker must still be printed and the
    // process end with 0.
    const auto result = runChildProcess(request({{"ORVANE_VERIFY_MARKDOWN", ""}, {"ORVANE_VERIFY_CITATIONS", ""}}));
    ASSERT_TRUE(result.started);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_NE(result.standardOutput.find("===ORVANE MARKDOWN OK===\n"), std::string::npos) << result.standardOutput;
}

TEST_F(LaunchedRun, AddedFolderIsFoundByTheSearchRunOfTheNextLaunch) {
    const auto folder = std::filesystem::path(scratch.path()) / "papers";
    std::filesystem::create_directories(folder);
    // Only this file contains the word searched for later; the recipe is there to show that
    // unrelated files are left out.
    std::ofstream(folder / "lease.txt") << "The tenant may end the tenancy early with sixty days written notice.\n";
    std::ofstream(folder / "recipe.txt") << "Whisk the eggs with sugar, then fold in the flour gently.\n";

    // First launch: the folder is added and read; it stays running, so it is
    // ended once its text is stored.
    std::atomic<bool> stop{false};
    auto first = request({{"ORVANE_QA_ADD_FOLDER", folder.string()}});
    first.cancel = &stop;
    ChildProcessResult firstResult;
    // runChildProcess returns only when the child has ended, so it gets a thread of its own while
    // this one polls the index.
    std::thread launch([&] { firstResult = runChildProcess(first); });
    // At most 900 polls of 200 ms, 180 seconds in all, the same limit as the request's own
    // timeout.
    for (int polls = 0; polls < 900 && storedChunks() < 2; ++polls) std::this_thread::sleep_for(200ms);
    // Set even when the polling ran out, so the join always gets its child stopped. The assertions
    // wait until after the join, because leaving the test with a thread not yet joined would
    // terminate the process.
    stop = true;
    launch.join();
    ASSERT_TRUE(firstResult.started);
    ASSERT_GE(storedChunks(), 2) << firstResult.standardError;

    // No folder is added this time, so a hit can only come from the index that the first launch
    // left in the scratch home.
    const auto second = runChildProcess(request({{"ORVANE_VERIFY_SEARCH", ""}, {"ORVANE_SEARCH_Q", "tenant"}}));
    ASSERT_TRUE(second.started);
    EXPECT_FALSE(second.timedOut);
    EXPECT_EQ(second.exitCode, 0) << second.standardError;
    // The line break straight after the term makes sure that no further matched terms are listed.
    EXPECT_NE(second.standardOutput.find("RESULT lease.txt words tenant\n"), std::string::npos) << second.standardOutput;
    EXPECT_EQ(second.standardOutput.find("RESULT recipe.txt"), std::string::npos) << second.standardOutput;
    EXPECT_NE(second.standardOutput.find("===ORVANE SEARCH DONE===\n"), std::string::npos);
    EXPECT_EQ(second.standardOutput.find("SEARCH FAIL"), std::string::npos) << second.standardOutput;
}

TEST_F(LaunchedRun, HealthAndRoundTripsAreLoggedWhileTheApplicationKeepsRunning) {
    std::atomic<bool> stop{false};
    std::string seen;
    auto launch = request({{"ORVANE_VERIFY_HEALTH", ""}, {"ORVANE_VERIFY_ROUNDTRIP", ""}, {"ORVANE_VERIFY_RETRIEVAL", ""},
                           {"ORVANE_SHOW_SHELF", ""}, {"ORVANE_VERIFY_MEDIA", ""}});
    launch.cancel = &stop;
    launch.onStandardError = [&](std::string_view text) {
        // Output may arrive in pieces that split a marker, so the pieces are joined and the whole
        // text is searched each time.
        seen += text;
        // Both reports have to be seen before stopping, so the test does not depend on which of
        // them is logged first.
        if (seen.find("Orvane HEALTH verify:\nsearchable=0/0") != std::string::npos &&
            seen.find("  blended (cosine + literal bonus):") != std::string::npos) {
            stop = true;
        }
    };
    const auto result = runChildProcess(launch);
    ASSERT_TRUE(result.started);
    EXPECT_TRUE(result.cancelled) << result.standardError;  // still running when it had reported
    // The stop condition waits for the health and retrieval reports alone, so the round-trip and
    // media lines must have been logged by the time the child is cancelled.
    for (const char* line : {"Orvane PortableOrg round-trip → PASS", "Orvane PortableIndex round-trip → PASS",
                             "Orvane Portable live export → org [", "Orvane HEALTH verify:\nsearchable=0/0",
                             "Orvane MEDIA verify: set ORVANE_MEDIA_FILE=<path>\n",
                             "Orvane RETRIEVAL [What are the main themes across my documents?]\n  sweeping? true\n  terms:    ["}) {
        EXPECT_NE(result.standardError.find(line), std::string::npos) << line << "\n" << result.standardError;
    }
}

TEST_F(LaunchedRun, DropIsComparedWithTheStoreAndItsFilesAreListedWithTheirCitationState) {
    const auto folder = std::filesystem::path(scratch.path()) / "drop";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "b 100%.txt") << "second\n";
    std::ofstream(folder / "a.txt") << "first\n";
    // Two paths joined by "::" form one drop. The second name holds a space and a percent sign,
    // which must survive both the splitting and the later output.
    const auto value = (folder / "a.txt").string() + "::" + (folder / "b 100%.txt").string();
    const auto drop = runChildProcess(request({{"ORVANE_QA_DROP", value}}));
    ASSERT_TRUE(drop.started);
    EXPECT_EQ(drop.exitCode, 0) << drop.standardError;
    // The cairns already in the store are not fixed by this test, so the text is matched only up
    // to the opening bracket and again from the closing one.
    EXPECT_NE(drop.standardError.find("Orvane QA DROP: reported cairns=0 files=2; store has cairns=["), std::string::npos)
        << drop.standardError;
    EXPECT_NE(drop.standardError.find("] files=2\n"), std::string::npos) << drop.standardError;
    EXPECT_NE(drop.standardOutput.find("===ORVANE DROP DONE===\n"), std::string::npos);

    const auto citations = runChildProcess(request({{"ORVANE_VERIFY_CITATIONS", ""}}));
    EXPECT_EQ(citations.exitCode, 0) << citations.standardError;
    const auto first = citations.standardOutput.find("CITATION a.txt ");
    const auto second = citations.standardOutput.find("CITATION b 100%.txt ");
    ASSERT_NE(first, std::string::npos) << citations.standardOutput;
    ASSERT_NE(second, std::string::npos) << citations.standardOutput;
    // The files were written with b first, but drop order and name order both put a.txt ahead.
    EXPECT_LT(first, second);
    EXPECT_NE(citations.standardOutput.find("===ORVANE CITATIONS DONE===\n"), std::string::npos);
}

TEST_F(LaunchedRun, FilesOfAFolderAreImportedAsOneDropAndTheApplicationStays) {
    const auto folder = std::filesystem::path(scratch.path()) / "loose";
    std::filesystem::create_directories(folder);
    // The hidden file is part of the total of 3 reported below; how many were imported is left
    // open.
    for (const char* name : {"one.txt", "two.md", ".hidden.txt"}) std::ofstream(folder / name) << "text of " << name;
    std::atomic<bool> stop{false};
    std::string seen;
    auto launch = request({{"ORVANE_QA_ADD_FILES", folder.string()}});
    launch.cancel = &stop;
    launch.onStandardError = [&](std::string_view text) {
        seen += text;
        if (seen.find("(main-thread completion)") != std::string::npos) stop = true;
    };
    const auto result = runChildProcess(launch);
    ASSERT_TRUE(result.started);
    EXPECT_TRUE(result.cancelled) << result.standardError;
    EXPECT_NE(result.standardError.find(" of 3 files in "), std::string::npos) << result.standardError;
    EXPECT_NE(result.standardError.find("Orvane QA: imported "), std::string::npos) << result.standardError;

    // Without the isolated index the row does nothing.
    auto user = request({{"ORVANE_QA_ADD_FILES", folder.string()}, {"ORVANE_VERIFY_SEARCH", ""}});
    // Removes the index folder, which request() puts first. HOME and the XDG folders still point
    // into the scratch folder, and the search run makes this launch end by itself, so its exit
    // code can be checked.
    user.extraEnvironment.erase(user.extraEnvironment.begin());
    const auto skipped = runChildProcess(user);
    EXPECT_EQ(skipped.exitCode, 0) << skipped.standardError;
    EXPECT_EQ(skipped.standardError.find("Orvane QA: imported"), std::string::npos);
}

TEST_F(LaunchedRun, EmbeddingBenchmarkLogsItsReportOverTheTestCorpus) {
    std::atomic<bool> stop{false};
    std::string seen;
    // The quoted name is the variable the application reads; the bare one is a build definition
    // that supplies its value.
    auto launch = request({{"ORVANE_VERIFY_EMBED", ""}, {"ORVANE_EMBED_CORPUS", ORVANE_EMBED_CORPUS}});
    launch.cancel = &stop;
    launch.onStandardError = [&](std::string_view text) {
        seen += text;
        if (seen.find("  NLEmbedding              top1=") != std::string::npos) stop = true;
    };
    const auto result = runChildProcess(launch);
    ASSERT_TRUE(result.started);
    EXPECT_TRUE(result.cancelled) << result.standardError;
    // The two load failures are expected output: a model that cannot be loaded is reported, and
    // the benchmark report must still appear.
    for (const char* line : {"Orvane MLX embed bge-small load failed: ", "Orvane MLX embed ml-e5-small load failed: ",
                             "Orvane EMBED experiment:\n\n=== Embedding retrieval-quality benchmark",
                             "Corpus: ", "question → expected                       NLEmbeddin  \n"}) {
        EXPECT_NE(result.standardError.find(line), std::string::npos) << line << "\n" << result.standardError;
    }
}

}  // namespace
}  // namespace orvane
