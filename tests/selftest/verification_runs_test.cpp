/*
 * Checks the self-test runs on two levels. The first tests feed hand-made values to the functions
 * that format reports and compare the exact text. The rest start the real program with variables
 * that select runs, then read its output, its exit code and sometimes its SQLite index. Runs that
 * end by themselves are simply awaited; those that leave the application open are cancelled once
 * the expected log text has appeared. Launches within one test share a scratch folder, so a later
 * launch can find what an earlier one stored.
 */
#include "selftest/verification_runs.h"

#include "base/child_process.h"
#include "base/temporary_files.h"
#include "extract/fixtures.h"
#include "store/conversation_rows.h"
#include "store/index_status.h"
#include "store/library_records.h"
#include "ml/e5_loader.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace orvane {
namespace {

using namespace std::chrono_literals;

// These texts are read by people and searched for by the launched tests below, so spacing and
// punctuation are part of what is checked.
TEST(VerificationRuns, ReportTexts) {
    IndexHealth health;
    health.searchableCount = 3;
    health.totalCount = 5;
    HealthBucketReport waiting{HealthBucket::waiting, 7, {}};
    // Four files against a count of 7 keep three numbers apart: the bucket's own count (7), the
    // files it carries (4) and the files printed (3). The fourth, f3.pdf, must not appear.
    for (int i = 0; i < 4; ++i) waiting.files.push_back({"f" + std::to_string(i) + ".pdf", "/x", "in the queue"});
    health.buckets = {waiting, {HealthBucket::noText, 0, {}}};
    EXPECT_EQ(VerificationRuns::healthText(health),
              "searchable=3/5\n  [waiting] count=7 listed=4"
              "\n      • f0.pdf — in the queue\n      • f1.pdf — in the queue\n      • f2.pdf — in the queue"
              "\n  [noText] count=0 listed=0");

    // Only the last part of the path is printed. The percent sign in the name must come through
    // unchanged, which would fail if the name were used as a format string.
    SearchResult result;
    result.path = "/home/a/100% lease.txt";
    result.matchKind = MatchKind::words;
    result.matchedTerms = {"lease", "notice"};
    EXPECT_EQ(VerificationRuns::resultLine(result), "RESULT 100% lease.txt words lease,notice");
    // Without matched terms the line keeps its trailing space, so the fields stay in the same
    // places.
    result.matchedTerms.clear();
    result.matchKind = MatchKind::meaning;
    EXPECT_EQ(VerificationRuns::resultLine(result), "RESULT 100% lease.txt meaning ");
    // One result is one line, whatever its name holds.
    result.path = "/home/a/two\nlines\r\\n.txt";
    // A real line feed becomes backslash and n, and a carriage return backslash and r. The
    // backslash already in the name is doubled, so a name that literally contains backslash and n
    // cannot be confused with one that holds a line break.
    EXPECT_EQ(VerificationRuns::resultLine(result), "RESULT two\\nlines\\r\\\\n.txt meaning ");

    // An archive that cannot be read still gives a full line: zero counts, -1 for the PDF pages
    // and dashes for the names.
    EXPECT_EQ(VerificationRuns::comicProbeLine("/nonexistent/none.cbz"),
              "Orvane QA comic: entries 0, pages 0, pdf pages -1, bytes 0, first - last -");
    test::TempFolder folder;
    // The entries are stored with p10 before p2, which is also their plain text order. Expecting
    // p2 first therefore proves that pages are sorted by number. ComicInfo.xml counts as an entry
    // but not as a page, hence 3 entries and 2 pages.
    const auto comic = folder.zip("c.cbz", {{"ComicInfo.xml", "<ComicInfo/>"},
                                            {"p10.png", test::picturePNG(1, 60, 90)},
                                            {"p2.png", test::picturePNG(2, 60, 90)}});
    // Only the start and the end of the line are compared, which leaves the byte count between
    // them open.
    const auto line = VerificationRuns::comicProbeLine(comic);
    EXPECT_TRUE(line.starts_with("Orvane QA comic: entries 3, pages 2, pdf pages 2, bytes ")) << line;
    EXPECT_TRUE(line.ends_with(", first p2.png last p10.png")) << line;
    // A readable archive without pictures gives the same -1 and dashes as a missing one; only the
    // entry count of 1 tells them apart.
    EXPECT_EQ(VerificationRuns::comicProbeLine(folder.zip("empty.cbz", {{"notes.txt", "x"}})),
              "Orvane QA comic: entries 1, pages 0, pdf pages -1, bytes 0, first - last -");
    EXPECT_EQ(VerificationRuns::hostileUnicodeInputs().size(), 9u);
}

TEST(VerificationRuns, AnsweringReportTexts) {
    struct IdCase {
        std::string value;
        std::optional<std::int64_t> id;
    };
    // The whole value has to be a number with at most one sign: trailing letters, a leading space,
    // a lone sign and a doubled sign all give no id. The last value has twenty digits and exceeds
    // the 64-bit range, so it is rejected instead of being wrapped or clamped.
    for (const auto& [value, id] : std::vector<IdCase>{{"12", 12}, {"+12", 12}, {"-3", -3}, {"12x", std::nullopt},
                                                        {"", std::nullopt}, {"+", std::nullopt}, {"++1", std::nullopt},
                                                        {" 1", std::nullopt}, {"99999999999999999999", std::nullopt}}) {
        EXPECT_EQ(VerificationRuns::cairnIdValue(value), id) << value;
    }
    // 25 ids with a limit of 20 show that the list is cut after 20 with no mark for the rest.
    std::vector<std::int64_t> ids;
    for (std::int64_t i = 1; i <= 25; ++i) ids.push_back(i);
    EXPECT_EQ(VerificationRuns::idList(ids, 20), "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20]");
    EXPECT_EQ(VerificationRuns::idList({}, 20), "[]");

    AskOrvane::Turn turn;
    turn.answer = "Rent is due on the 1st; 5% late fee.";
    turn.sources = {{1, "lease.txt"}, {2, "100% notes.md"}};
    EXPECT_EQ(VerificationRuns::turnLine("ASKMETA", "q?", turn), std::nullopt);  // still thinking
    // Only the state changes from here on, while question, answer and sources stay filled. The
    // lines below therefore show that the state alone selects the wording, and that a failed turn
    // does not print its leftover answer.
    turn.state.kind = AskOrvane::TurnState::Kind::done;
    EXPECT_EQ(VerificationRuns::turnLine("ASKMETA", "q?", turn),
              "Orvane ASKMETA [q?] sources=[\"lease.txt\", \"100% notes.md\"] → Rent is due on the 1st; 5% late fee.");
    turn.state = AskOrvane::TurnState::failedWith("The model stopped.");
    EXPECT_EQ(VerificationRuns::turnLine("ASKMLX", "q?", turn), "Orvane ASKMLX FAILED: The model stopped.");
    // This state prints just its name, without the question.
    turn.state.kind = AskOrvane::TurnState::Kind::noContext;
    EXPECT_EQ(VerificationRuns::turnLine("ASKMLX", "q?", turn), "Orvane ASKMLX: noContext");

    EXPECT_EQ(VerificationRuns::loadStateText(ModelLoadState::idle()), "idle");
    EXPECT_EQ(VerificationRuns::loadStateText(ModelLoadState::downloading(0.25)), "downloading(0.25)");
    EXPECT_EQ(VerificationRuns::loadStateText(ModelLoadState::failed("no network")), "failed(\"no network\")");

    // Seven lines go in and five come out, while the header still gives the full number, 7. The
    // summarised and available counts are passed in separately and are not derived from the lines.
    std::vector<SearchEngine::DigestLine> lines;
    for (int i = 0; i < 7; ++i) lines.push_back({i, "f" + std::to_string(i) + ".txt", "Sentence " + std::to_string(i) + ".", 0});
    EXPECT_EQ(VerificationRuns::digestReport(3, 9, 7, "themes?", lines),
              "Orvane DIGEST\n  summarised: 3/9\n  available:  7\n  for “themes?” → 7 lines\n  top 5:\n"
              "    • f0.txt: Sentence 0.\n    • f1.txt: Sentence 1.\n    • f2.txt: Sentence 2.\n"
              "    • f3.txt: Sentence 3.\n    • f4.txt: Sentence 4.");

    // Default facts stand for a run that saved nothing: the title falls back to a dash and the
    // scope to the whole library.
    VerificationRuns::HistoryFacts none;
    EXPECT_EQ(VerificationRuns::historyReport(none),
              "Orvane HISTORY\n  conversations: 0 → 0\n  title:         —\n  turns saved:   0\n"
              "  after new:     0 turns in memory\n  after reopen:  0 turns, 0 sources, answer 0 chars\n"
              "  scope:         whole library");
    // With a saved conversation, the title and the scope come from its row. The counts after it
    // are the turns in memory after a new conversation (0), then the turns (2), sources (1) and
    // answer length (40) after reopening.
    VerificationRuns::HistoryFacts saved{2, 3, ConversationRow{7, "Lease", 0, "Cairn 4", {1}, 2}, 0, 2, 1, 40};
    EXPECT_NE(VerificationRuns::historyReport(saved).find("conversations: 2 → 3\n  title:         Lease\n  turns saved:   2\n"
                                                          "  after new:     0 turns in memory\n  after reopen:  2 turns, 1 "
                                                          "sources, answer 40 chars\n  scope:         Cairn 4"),
              std::string::npos);
}

// The real application, offscreen, in a scratch home.
class LaunchedRun : public ::testing::Test {
protected:
    // Each test gets a new fixture object and so a new folder. Launches within one test share it,
    // along with the index and settings inside.
    PrivateFolder scratch{"orvane-verify-"};
    std::filesystem::path indexFolder() const { return std::filesystem::path(scratch.path()) / "index"; }

    ChildProcessRequest request(std::vector<std::pair<std::string, std::string>> variables) const {
        ChildProcessRequest request;
        request.executable = ORVANE_BINARY;
        // Must stay the first entry. Tests remove it with `begin()` to open the ordinary library,
        // or change it through `front()` to open another index; a variable placed before it would
        // be removed or changed instead.
        request.extraEnvironment = {{"ORVANE_QA_INDEX_DIR", indexFolder().string()},
                                    {"QT_QPA_PLATFORM", "offscreen"},
                                    {"HOME", scratch.path()},
                                    {"XDG_CONFIG_HOME", scratch.path()},
                                    {"XDG_DATA_HOME", scratch.path()}};
        // The list is taken by value, so its strings can be moved out without touching the
        // caller's.
        for (auto& variable : variables) request.extraEnvironment.push_back(std::move(variable));
        request.timeoutSeconds = 180;  // a hang is a failure, never a pass
        return request;
    }

    // The first column of each row of `sql` on an isolated index; empty while it does not exist.
    static std::vector<std::string> column(const std::filesystem::path& folder, const char* sql) {
        // Opens the index read-only, so that asking about it cannot create an empty database
        // before the application does. A missing file, a missing table and a bad statement all
        // give an empty list, which callers cannot tell apart from a query without rows.
        sqlite3* db = nullptr;
        std::vector<std::string> values;
        const auto path = (folder / "index.db").string();
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
                // Anything other than a row ends the loop, including a busy database while the
                // application is writing. The values read so far are then returned, so callers
                // that poll simply ask again.
                while (sqlite3_step(statement) == SQLITE_ROW) {
                    // SQLite returns a null pointer for a NULL column, and a string must not be
                    // built from that.
                    const auto* text = sqlite3_column_text(statement, 0);
                    values.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
                }
            }
            // Finalizing a null statement does nothing, so this also fits a failed prepare. The
            // close below is needed even after a failed open, because SQLite usually hands out a
            // handle in that case too.
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return values;
    }
    // Stored chunks of the isolated index; 0 while it does not exist.
    int storedChunks() const {
        // The table may not exist yet while the application is starting; the query then gives no
        // row and counts as 0.
        const auto count = column(indexFolder(), "SELECT count(*) FROM chunks");
        return count.empty() ? 0 : std::stoi(count.front());
    }

    // Adds a folder of two text files to the isolated index and waits until
    // their text is stored; the launch stays running, so it is ended then.
    std::filesystem::path addPapers() {
        const auto folder = std::filesystem::path(scratch.path()) / "papers";
        std::filesystem::create_directories(folder);
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the launch reads it.
        std::ofstream(folder / "lease.txt") << "The tenant may end the tenancy early with sixty days written notice.\n";
        std::ofstream(folder / "recipe.txt") << "Whisk the eggs with sugar, then fold in the flour gently.\n";
        std::atomic<bool> stop{false};
        auto first = request({{"ORVANE_QA_ADD_FOLDER", folder.string()}});
        // The launch holds a pointer to this local flag, so the thread has to be joined before the
        // function returns.
        first.cancel = &stop;
        ChildProcessResult result;
        // `runChildProcess` blocks until the program ends, so it gets a thread of its own while
        // this one polls the index. That thread writes `result`, which may be read only after the
        // join.
        std::thread launch([&] { result = runChildProcess(first); });
        // 900 polls of 200 ms make 180 seconds, the same as the launch's own timeout. Each file
        // holds one short sentence, so two stored chunks are enough to mean that both were read.
        for (int polls = 0; polls < 900 && storedChunks() < 2; ++polls) std::this_thread::sleep_for(200ms);
        stop = true;
        launch.join();
        // These checks cannot be fatal ones, since those return without a value and this function
        // returns the folder. Callers test `HasFailure()` after the call instead.
        EXPECT_TRUE(result.started);
        EXPECT_GE(storedChunks(), 2) << result.standardError;
        return folder;
    }

    // Runs a launch until every one of `lines` was logged to its line end, then ends it.
    ChildProcessResult runUntilLogged(ChildProcessRequest launch, const std::vector<std::string>& lines) {
        // If a line never appears, the request's timeout ends the launch and `cancelled` stays
        // false. That is why most callers check `cancelled` as proof that the run got as far as
        // expected.
        std::atomic<bool> stop{false};
        std::string seen;
        launch.cancel = &stop;
        launch.onStandardError = [&](std::string_view text) {
            // Output arrives in pieces that may split a line, so it is gathered and the whole text
            // is searched each time.
            seen += text;
            const auto logged = [&](const std::string& line) {
                const auto at = seen.find(line);
                // Waiting for the line end matters because callers give only the start of a line
                // and then check the rest of it. If the given text itself ends in a line break, as
                // "Orvane DIGEST\n" does, the following line has to be complete as well.
                return at != std::string::npos && seen.find('\n', at + line.size()) != std::string::npos;
            };
            if (std::all_of(lines.begin(), lines.end(), logged)) stop = true;
        };
        return runChildProcess(launch);
    }
};

TEST_F(LaunchedRun, MarkdownSelfCheckPrintsItsMarkerAndExits) {
    const auto markdown = (std::filesystem::path(scratch.path()) / "markdown.png").string();
    // The folder "missing" is never created, so writing this picture has to fail.
    const auto thinking = (std::filesystem::path(scratch.path()) / "missing" / "thinking.png").string();
    const auto result = runChildProcess(request({{"ORVANE_VERIFY_MARKDOWN", ""},
                                                 {"ORVANE_VERIFY_CITATIONS", ""},
                                                 {"ORVANE_MARKDOWN_PNG", markdown},
                                                 {"ORVANE_THINKING_PNG", thinking}}));
    ASSERT_TRUE(result.started);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    // The pictures come before the verdict; one that cannot be written says so and the check goes on.
    EXPECT_NE(result.standardOutput.find("MARKDOWN PNG: " + markdown + "\nTHINKING PNG: FAILED to write " + thinking +
                                         ": "),
              std::string::npos)
        << result.standardOutput;
    EXPECT_NE(result.standardOutput.find("===ORVANE MARKDOWN OK===\n"), std::string::npos) << result.standardOutput;
    // The picture that could be written must exist on disk as well as being named in the output.
    EXPECT_TRUE(std::filesystem::exists(markdown));
}

// The feedback run prints the report between its markers and quits as Quit
// does; the report quotes this launch's own log, never a file's name from the index.
TEST_F(LaunchedRun, FeedbackRunPrintsTheReportBetweenItsMarkersAndQuits) {
    const auto result = runChildProcess(request({{"ORVANE_VERIFY_FEEDBACK", ""}}));
    ASSERT_TRUE(result.started);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    const std::string& out = result.standardOutput;
    // The marker is searched together with the report's first lines, so a marker followed by
    // something else does not count.
    const auto begin = out.find("===ORVANE FEEDBACK REPORT===\nOrvane Diagnostic Report\nGenerated: ");
    const auto end = out.find("\n===END REPORT===");
    ASSERT_NE(begin, std::string::npos) << out;
    ASSERT_NE(end, std::string::npos) << out;
    EXPECT_LT(begin, end);
    // Cut to the part between the markers, so that a heading printed elsewhere in the output
    // cannot satisfy the checks below.
    const std::string report = out.substr(begin, end - begin);
    // The index is new and empty, which is why the file count is 0 and the health section reports
    // nothing. Text that depends on the machine or the time is left out by ending each piece
    // before it.
    for (const char* line : {"\nAPP\nOrvane ", "\nLIBRARY (counts only \u2014 no names or contents)\nFiles: 0 ",
                             "\nLIBRARY HEALTH\nAll clear.\n", "\nASK ORVANE\nAsk Orvane: ",
                             "\nRECENT ORVANE LOG (last 30 minutes of this session"}) {
        EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
    }
}

// One path is given and four are written: the mode goes before the extension, so vo.png becomes
// vo-icons.png, vo-details.png and so on.
TEST_F(LaunchedRun, ViewOptionsPicturesAreWrittenForEveryModeThenTheApplicationEnds) {
    const auto pattern = (std::filesystem::path(scratch.path()) / "vo.png").string();
    const auto result = runChildProcess(request({{"ORVANE_VIEWOPTIONS_PNG", pattern}}));
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    // Joined into one string, the four lines must follow each other directly and in this order.
    std::string expected;
    for (const char* mode : {"icons", "details", "columns", "gallery"}) {
        const auto path = (std::filesystem::path(scratch.path()) / ("vo-" + std::string(mode) + ".png")).string();
        expected += "VIEWOPTIONS PNG: " + path + "\n";
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
    }
    EXPECT_NE(result.standardOutput.find(expected), std::string::npos) << result.standardOutput;
}

TEST_F(LaunchedRun, AddedFolderIsFoundByTheSearchRunOfTheNextLaunch) {
    addPapers();
    ASSERT_FALSE(HasFailure());

    // A second process reads the index that the first one left behind, so the text must really
    // have been stored. "tenant" occurs only in lease.txt, which makes recipe.txt the
    // counter-check.
    const auto second = runChildProcess(request({{"ORVANE_VERIFY_SEARCH", ""}, {"ORVANE_SEARCH_Q", "tenant"}}));
    ASSERT_TRUE(second.started);
    EXPECT_FALSE(second.timedOut);
    EXPECT_EQ(second.exitCode, 0) << second.standardError;
    EXPECT_NE(second.standardOutput.find("RESULT lease.txt words tenant\n"), std::string::npos) << second.standardOutput;
    EXPECT_EQ(second.standardOutput.find("RESULT recipe.txt"), std::string::npos) << second.standardOutput;
    EXPECT_NE(second.standardOutput.find("===ORVANE SEARCH DONE===\n"), std::string::npos);
    EXPECT_EQ(second.standardOutput.find("SEARCH FAIL"), std::string::npos) << second.standardOutput;
}

// None of these runs ends the application, so the launch is cancelled once the health, retrieval
// and answer runs have each reported. Their order is left open: the text gathered so far is
// searched for all three.
TEST_F(LaunchedRun, HealthAndRoundTripsAreLoggedWhileTheApplicationKeepsRunning) {
    std::atomic<bool> stop{false};
    std::string seen;
    auto launch = request({{"ORVANE_VERIFY_HEALTH", ""}, {"ORVANE_VERIFY_ROUNDTRIP", ""}, {"ORVANE_VERIFY_RETRIEVAL", ""},
                           {"ORVANE_SHOW_SHELF", ""}, {"ORVANE_VERIFY_MEDIA", ""}, {"ORVANE_VERIFY_ASK", ""}});
    launch.cancel = &stop;
    launch.onStandardError = [&](std::string_view text) {
        seen += text;
        if (seen.find("Orvane HEALTH verify:\nsearchable=0/0") != std::string::npos &&
            seen.find("  blended (cosine + literal bonus):") != std::string::npos &&
            seen.find("Orvane Ask verify [") != std::string::npos) {
            stop = true;
        }
    };
    const auto result = runChildProcess(launch);
    ASSERT_TRUE(result.started);
    EXPECT_TRUE(result.cancelled) << result.standardError;  // still running when it had reported
    // The index is empty, so the health figures are 0/0. The record counts in the mapping lines
    // are therefore not taken from files of this library.
    for (const char* line : {"Orvane PortableOrg round-trip → PASS", "Orvane PortableIndex round-trip → PASS",
                             "Orvane record mapping → PASS: org ↔ SyncRecord round-trip lossless — 14 records",
                             "Orvane record index mapping → PASS: index ↔ SyncRecord (asset) round-trip lossless — 2 records",
                             "Orvane record presence mapping → PASS: device + presence ↔ SyncRecord round-trip lossless — 2 devices, 2 presence",
                             "Orvane FolderSync union merge → PASS", "Orvane FolderSync tombstones → PASS",
                             "Orvane FolderSync reconcile → PASS", "Orvane FolderSync union library → PASS",
                             "Orvane Portable live export → org [", "Orvane HEALTH verify:\nsearchable=0/0",
                             "Orvane MEDIA verify: set ORVANE_MEDIA_FILE=<path>\n",
                             "Orvane RETRIEVAL [What are the main themes across my documents?]\n  sweeping? true\n  terms:    [",
                             // No model on this machine: the answer run says so.
                             "Orvane Ask verify [What does the book say about living in community and sharing "
                             "possessions?] → MODEL UNAVAILABLE: unavailable(\""}) {
        EXPECT_NE(result.standardError.find(line), std::string::npos) << line << "\n" << result.standardError;
    }
}

TEST_F(LaunchedRun, DropIsComparedWithTheStoreAndItsFilesAreListedWithTheirCitationState) {
    const auto folder = std::filesystem::path(scratch.path()) / "drop";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "b 100%.txt") << "second\n";
    std::ofstream(folder / "a.txt") << "first\n";
    // The two paths are joined by a double colon. The second name has a space and a percent sign,
    // to show that neither splits the list nor disturbs the log text.
    const auto value = (folder / "a.txt").string() + "::" + (folder / "b 100%.txt").string();
    const auto drop = runChildProcess(request({{"ORVANE_QA_DROP", value}}));
    ASSERT_TRUE(drop.started);
    EXPECT_EQ(drop.exitCode, 0) << drop.standardError;
    // The ids in the store's Cairn list are not fixed by the test, so the text before the bracket
    // and the text after it are checked separately.
    EXPECT_NE(drop.standardError.find("Orvane QA DROP: reported cairns=0 files=2; store has cairns=["), std::string::npos)
        << drop.standardError;
    EXPECT_NE(drop.standardError.find("] files=2\n"), std::string::npos) << drop.standardError;
    EXPECT_NE(drop.standardOutput.find("===ORVANE DROP DONE===\n"), std::string::npos);

    // A new launch without the drop variable lists the same files, which shows that the drop was
    // stored and not just held in memory.
    const auto citations = runChildProcess(request({{"ORVANE_VERIFY_CITATIONS", ""}}));
    EXPECT_EQ(citations.exitCode, 0) << citations.standardError;
    const auto first = citations.standardOutput.find("CITATION a.txt ");
    const auto second = citations.standardOutput.find("CITATION b 100%.txt ");
    ASSERT_NE(first, std::string::npos) << citations.standardOutput;
    ASSERT_NE(second, std::string::npos) << citations.standardOutput;
    // a.txt has to come first, although it was written to disk after the other file.
    EXPECT_LT(first, second);
    EXPECT_NE(citations.standardOutput.find("===ORVANE CITATIONS DONE===\n"), std::string::npos);
}

TEST_F(LaunchedRun, FilesOfAFolderAreImportedAsOneDropAndTheApplicationStays) {
    const auto folder = std::filesystem::path(scratch.path()) / "loose";
    std::filesystem::create_directories(folder);
    // The hidden file is there on purpose: the log must speak of 3 files, so it counts towards the
    // folder's total.
    for (const char* name : {"one.txt", "two.md", ".hidden.txt"}) std::ofstream(folder / name) << "text of " << name;
    std::atomic<bool> stop{false};
    std::string seen;
    auto launch = request({{"ORVANE_QA_ADD_FILES", folder.string()}});
    launch.cancel = &stop;
    launch.onStandardError = [&](std::string_view text) {
        seen += text;
        // This text marks the end of the import; stopping earlier could lose the lines checked
        // below.
        if (seen.find("(main-thread completion)") != std::string::npos) stop = true;
    };
    const auto result = runChildProcess(launch);
    ASSERT_TRUE(result.started);
    EXPECT_TRUE(result.cancelled) << result.standardError;
    EXPECT_NE(result.standardError.find(" of 3 files in "), std::string::npos) << result.standardError;
    EXPECT_NE(result.standardError.find("Orvane QA: imported "), std::string::npos) << result.standardError;

    // Without the isolated index the row does nothing.
    auto user = request({{"ORVANE_QA_ADD_FILES", folder.string()}, {"ORVANE_VERIFY_SEARCH", ""}});
    // Drops the isolated index, so the launch opens the ordinary library, which still lies inside
    // the scratch folder because the home and data variables remain.
    user.extraEnvironment.erase(user.extraEnvironment.begin());
    // The search run is set as well because it ends the application by itself; without it this
    // launch would stay open until the timeout.
    const auto skipped = runChildProcess(user);
    EXPECT_EQ(skipped.exitCode, 0) << skipped.standardError;
    EXPECT_EQ(skipped.standardError.find("Orvane QA: imported"), std::string::npos);
}

TEST_F(LaunchedRun, EmbeddingBenchmarkLogsItsReportOverTheTestCorpus) {
    // The hub is out of reach: the models cannot be fetched, and the log says from where.
    const auto settingsFolder = std::filesystem::path(scratch.path()) / "Orvane";
    // XDG_CONFIG_HOME points at the scratch folder, so the application looks for its settings file
    // here. It has to exist before the launch.
    std::filesystem::create_directories(settingsFolder);
    std::ofstream(settingsFolder / "Orvane.conf") << "[General]\norvane.hub.endpoint=http://127.0.0.1:1\n";
    std::atomic<bool> stop{false};
    std::string seen;
    auto launch = request({{"ORVANE_VERIFY_EMBED", ""}, {"ORVANE_EMBED_CORPUS", ORVANE_EMBED_CORPUS}});
    launch.cancel = &stop;
    launch.onStandardError = [&](std::string_view text) {
        seen += text;
        // The row of the one embedding that needs no download. The lines checked below are
        // expected to be in the log by then.
        if (seen.find("  NLEmbedding              top1=") != std::string::npos) stop = true;
    };
    const auto result = runChildProcess(launch);
    ASSERT_TRUE(result.started);
    EXPECT_TRUE(result.cancelled) << result.standardError;
    // With both downloads failed, the table has a single result column. Its heading is cut to ten
    // characters, which is why the eleven letters of "NLEmbedding" lose their last one.
    for (const char* line : {"Orvane MLX embed bge-small load failed: the download from http://127.0.0.1:1 did not",
                             "Orvane MLX embed ml-e5-small load failed: ",
                             "Orvane EMBED experiment:\n\n=== Embedding retrieval-quality benchmark",
                             "Corpus: ", "question → expected                       NLEmbeddin  \n"}) {
        EXPECT_NE(result.standardError.find(line), std::string::npos) << line << "\n" << result.standardError;
    }
}

// Without an isolated index the library of the user opens: runs that would
// change it are refused, and it stays as it was.
TEST_F(LaunchedRun, RunsThatChangeTheLibraryAreRefusedOnTheUsersOwn) {
    const auto folder = std::filesystem::path(scratch.path()) / "papers";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "lease.txt") << "The tenant may end the tenancy early.\n";
    // The backup path does not exist. That does not matter, because the refusal has to come before
    // the file is opened; a restore that was tried would log the line excluded below.
    auto launch = request({{"ORVANE_IMPORT_FOLDER", folder.string()}, {"ORVANE_ORG_RESTORE", "/nowhere.orvaneorg"}});
    launch.extraEnvironment.erase(launch.extraEnvironment.begin());  // no ORVANE_QA_INDEX_DIR
    const auto result = runUntilLogged(launch, {"Orvane ORVANE_IMPORT_FOLDER: refused: ", "Orvane ORVANE_ORG_RESTORE: refused: "});
    ASSERT_TRUE(result.started);
    EXPECT_TRUE(result.cancelled) << result.standardError;
    EXPECT_EQ(result.standardError.find("Orvane ORG restore ["), std::string::npos) << result.standardError;
    const auto library = std::filesystem::path(scratch.path()) / "Orvane";
    // Needed before the query below: a missing database also gives an empty list, and the test
    // would then pass without proving anything.
    ASSERT_TRUE(std::filesystem::exists(library / "index.db"));
    // An import names the Cairn after its folder, so a row called "papers" would mean that the
    // refused import had run after all.
    EXPECT_TRUE(column(library, "SELECT name FROM cairns WHERE name = 'papers'").empty());
}

// No local model on disk and none to be had (the model hub is unreachable):
// the streaming check says it is not ready, and a question through the
// local model on an empty library finds nothing to answer from.
TEST_F(LaunchedRun, LocalModelRunsReportAModelThatCannotBeLoaded) {
    const auto settingsFolder = std::filesystem::path(scratch.path()) / "Orvane";
    std::filesystem::create_directories(settingsFolder);
    std::ofstream(settingsFolder / "Orvane.conf") << "[General]\norvane.hub.endpoint=http://127.0.0.1:1\n";
    // The second text is only the common start of the answer run's lines, so a failure also ends
    // the wait. The exact wording is checked afterwards, which gives a clear message instead of a
    // timeout.
    const auto result = runUntilLogged(request({{"ORVANE_VERIFY_MLX", ""}, {"ORVANE_VERIFY_ASKMLX", ""}}),
                                       {"Orvane MLX verify: NOT READY → ", "Orvane ASKMLX"});
    ASSERT_TRUE(result.started);
    EXPECT_TRUE(result.cancelled) << result.standardError;
    const auto& log = result.standardError;
    const auto loading = log.find("Orvane MLX verify: loading ");
    const auto notReady = log.find("Orvane MLX verify: NOT READY → idle\n");
    ASSERT_NE(loading, std::string::npos) << log;
    EXPECT_NE(notReady, std::string::npos) << log;
    // The attempt to load must be logged before the verdict, so "not ready" cannot come from a
    // check that never tried.
    EXPECT_LT(loading, notReady);
    EXPECT_NE(log.find("Orvane ASKMLX: noContext\n"), std::string::npos) << log;
}

// With the test model: one verified answer, the summariser's digest, a saved
// and reopened conversation and the organising export in one launch; the
// backup then restores the organisation into another index.
TEST_F(LaunchedRun, AnsweringDigestHistoryAndOrganisingRuns) {
    addPapers();
    ASSERT_FALSE(HasFailure());
    const auto backup = std::filesystem::path(scratch.path()) / "Orvane Organizing.orvaneorg";
    const auto garbage = std::filesystem::path(scratch.path()) / "not a backup.orvaneorg";
    // Content that cannot be parsed, for the failing restore in the same launch as the export. The
    // percent sign also tests how the log treats such text.
    std::ofstream(garbage) << "100% not JSON";

    // The id is given by the database, so it is read back here for the scoped question later.
    // Exactly one row is required, or the scope would be ambiguous.
    const auto papers = column(indexFolder(), "SELECT id FROM cairns WHERE name = 'papers'");
    ASSERT_EQ(papers.size(), 1u);

    auto launch = request({{"ORVANE_QA_MODEL", "scripted"},
                           {"ORVANE_VERIFY_ASK", ""},
                           {"ORVANE_ASK_Q", "When may the tenant end the tenancy?"},
                           // Does not parse: no scope, so the history's answer is not cut short by a new conversation.
                           {"ORVANE_ASK_SCOPE_CAIRN", "12x"},
                           {"ORVANE_VERIFY_DIGEST", ""},
                           {"ORVANE_VERIFY_HISTORY", ""},
                           {"ORVANE_ORG_EXPORT", backup.string()},
                           {"ORVANE_ORG_RESTORE", garbage.string()}});
    // Waits for all five runs, whichever finishes first. Cancelling after only some of them could
    // cut off a summary, a saved conversation or the backup file that the later launches need.
    const auto result = runUntilLogged(launch, {"Orvane Ask verify [", "Orvane DIGEST\n", "Orvane HISTORY\n",
                                                "Orvane ORG export → ", "Orvane ORG restore ["});
    ASSERT_TRUE(result.started);
    EXPECT_TRUE(result.cancelled) << result.standardError;
    const auto& log = result.standardError;
    // The scripted model answers by repeating its prompt. The expected replies therefore show what
    // the application sent: the numbered excerpts for a question, and the file name with the
    // document's opening for a summary.
    for (const char* line : {
             "Orvane Ask verify [When may the tenant end the tenancy?] → PASS — sources [",
             "\nANSWER: Scripted reply to: EXCERPTS from the user’s files:\n[1] ",
             // Both documents were summarised by the model before the digest reported.
             "Orvane DIGEST\n  summarised: 2/2\n  available:  2\n  for “When may the tenant end the tenancy?” → 2 lines\n",
             "    • lease.txt: Scripted reply to: FILE NAME: lease.txt OPENING OF THE DOCUMENT: The tenant may end",
             "Orvane HISTORY\n  conversations: 0 → 1\n  title:         When may the tenant end the tenancy?\n"
             "  turns saved:   1\n  after new:     0 turns in memory\n  after reopen:  1 turns, ",
             "\n  scope:         whole library",
             // The folder's Cairn and the library's first one.
             "Orvane ORG export → ok: 2 cairns, 0 tags, ",
             "Orvane ORG restore [unreadable] → That doesn't look like a Orvane organizing backup: "}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    // "12x" is not a valid id, so no scope may be announced.
    EXPECT_EQ(log.find("Orvane Ask scope"), std::string::npos);
    ASSERT_TRUE(std::filesystem::exists(backup));

    // Scoped to the folder's Cairn, whose two files it names.
    auto scoped = request({{"ORVANE_QA_MODEL", "scripted"},
                           {"ORVANE_VERIFY_ASK", ""},
                           {"ORVANE_ASK_Q", "When may the tenant end the tenancy?"},
                           {"ORVANE_ASK_SCOPE_CAIRN", "+" + papers.front()}});
    const auto answered = runUntilLogged(scoped, {"Orvane Ask verify ["});
    // The id was passed with a leading plus but is logged without it, so it was read as a number
    // and not copied as text.
    EXPECT_NE(answered.standardError.find("Orvane Ask scope → Cairn " + papers.front() + ": 2 files ["), std::string::npos)
        << answered.standardError;
    EXPECT_NE(answered.standardError.find("] → PASS — sources [lease.txt"), std::string::npos) << answered.standardError;

    // Another library takes the organisation over from the backup.
    const auto other = std::filesystem::path(scratch.path()) / "other-index";
    auto restore = request({{"ORVANE_ORG_RESTORE", backup.string()}});
    // Changes only the index folder, the first variable of the request. The restore therefore
    // starts from an index of its own, while home and settings stay the same.
    restore.extraEnvironment.front().second = other.string();
    const auto restored = runUntilLogged(restore, {"Orvane ORG restore ["});
    // The counts match those logged by the export, so nothing was lost on the way through the
    // file.
    EXPECT_NE(restored.standardError.find("Orvane ORG restore [2 cairns, 0 tags, "), std::string::npos)
        << restored.standardError;
    EXPECT_NE(restored.standardError.find("] → ok\n"), std::string::npos) << restored.standardError;
    const auto cairns = column(other, "SELECT name FROM cairns");
    // Looks in the database itself and not just in the log. The name is searched for instead of
    // comparing the whole list, because the new index may hold Cairns of its own.
    EXPECT_NE(std::find(cairns.begin(), cairns.end(), "papers"), cairns.end());
}

}  // namespace
}  // namespace orvane
