/*
 * Exercises the helpers that the built-in QA runs share: reading numbers and permission from
 * environment variables, wording and publishing reports, polling with a limit, suites and probes
 * from start to exit, fixture folders and timed tools. Decisions are tested as direct calls on an
 * Environment made up in the test, while polls and suites run on a manual executor whose time
 * moves only when the test advances it. The Suite fixture adds in-memory settings and a counter in
 * place of a real quit. Logging to stderr and the process's environment variables are global, so a
 * test that changes them sets them back.
 */
#include "selftest/self_test.h"

#include "base/key_value_store.h"
#include "base/log.h"
#include "base/manual_executor.h"
#include "base/temporary_files.h"
#include "logged_lines.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>
#include <vector>

namespace orvane {
namespace {

using namespace std::chrono_literals;
using SelfTest::Environment;
using SelfTest::Request;

TEST(SelfTest, NumbersReadOnlyWholeDecimalIntegers) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    // One optional sign and then digits up to the end, with nothing before or after. The last case
    // has twenty digits, more than a 64-bit integer can hold (at most 9223372036854775807), and
    // gives no value instead of being clamped or wrapped.
    for (const auto& [text, value] : std::vector<Case>{{"40", 40},
                                                        {"+40", 40},
                                                        {"-3", -3},
                                                        {"0", 0},
                                                        {"", std::nullopt},
                                                        {" 40", std::nullopt},
                                                        {"40 ", std::nullopt},
                                                        {"abc", std::nullopt},
                                                        {"4x", std::nullopt},
                                                        {"+", std::nullopt},
                                                        {"+-4", std::nullopt},
                                                        {"++4", std::nullopt},
                                                        {"0x10", std::nullopt},
                                                        {"99999999999999999999", std::nullopt}}) {
        EXPECT_EQ(SelfTest::integerValue(text), value) << '"' << text << '"';
    }
    // The fallback covers both a value that can't be read ("abc" gives 1200) and a variable that
    // is absent (30). Only a valid number replaces it: "+7" gives 7, not 60.
    const Environment environment{{"ORVANE_QA_FILES", "abc"}, {"ORVANE_QA_ANSWERS", "+7"}};
    EXPECT_EQ(SelfTest::number(environment, "ORVANE_QA_FILES", 1200), 1200);
    EXPECT_EQ(SelfTest::number(environment, "ORVANE_QA_ANSWERS", 60), 7);
    EXPECT_EQ(SelfTest::number(environment, "ORVANE_QA_SECONDS", 30), 30);
}

TEST(SelfTest, GateRunsOnlyWithTheSuiteVariableOnTheIsolatedIndex) {
    const Environment isolated{{"ORVANE_QA_INDEX_DIR", "/tmp/qa"}, {"ORVANE_QA", ""}, {"ORVANE_QA_DUPES", "0"}};
    // Presence is what counts: "" and "0" both ask.
    EXPECT_EQ(SelfTest::request(isolated, "ORVANE_QA", true), Request::runs);
    EXPECT_EQ(SelfTest::request(isolated, "ORVANE_QA_DUPES", true), Request::runs);
    // A suite whose variable is absent is notAsked even though the folder is in order. The answer
    // refused is kept for a suite that was asked for but may not run.
    EXPECT_EQ(SelfTest::request(isolated, "ORVANE_QA_FUZZ", true), Request::notAsked);
    // Without the folder, or with one that isolated nothing, the suite never starts.
    EXPECT_EQ(SelfTest::request({{"ORVANE_QA", "1"}}, "ORVANE_QA", false), Request::refused);
    // Unlike the suite's own variable, the folder variable must hold something: an empty value
    // counts as no folder.
    EXPECT_EQ(SelfTest::request({{"ORVANE_QA", "1"}, {"ORVANE_QA_INDEX_DIR", ""}}, "ORVANE_QA", false),
              Request::refused);
    // The last argument says that the index was isolated, but without the folder variable that is
    // not enough. Both have to hold.
    EXPECT_EQ(SelfTest::request({{"ORVANE_QA", "1"}}, "ORVANE_QA", true), Request::refused);
}

TEST(SelfTest, ReportTextOfZeroAndSomeFindings) {
    SelfTest::ReportText report;
    report.title = "Orvane duplicate-content torture — ";
    // With neither counts nor findings, the report is the title line alone and ends in a newline.
    // The title brings its own separator.
    EXPECT_EQ(SelfTest::reportText(report), "Orvane duplicate-content torture — 0 finding(s)\n");
    report.confirmations = {"every copy stayed its own file"};
    // The lines of further are appended as they are, so the empty first one is what puts a blank
    // line before "files: 12".
    report.further = {"", "files: 12"};
    EXPECT_EQ(SelfTest::reportText(report),
              "Orvane duplicate-content torture — 0 finding(s)\n\nevery copy stayed its own file\n\nfiles: 12");
    // The confirmation is still set in the report, yet it disappears from the text once there are
    // findings: it is printed only when nothing was found. The further lines stay in both cases,
    // and the counts go before the number of findings, followed by a comma.
    report.counts = "3 rounds";
    report.findings = {"a copy vanished", "the restore lost a tag"};
    EXPECT_EQ(SelfTest::reportText(report), "Orvane duplicate-content torture — 3 rounds, 2 finding(s)\n\n"
                                            "  a copy vanished\n  the restore lost a tag\n\nfiles: 12");

    // A count of 0 gives no finding even when an error text is passed along, so the count alone
    // decides.
    EXPECT_EQ(SelfTest::storeFailureFinding(0, "x"), std::nullopt);
    EXPECT_EQ(SelfTest::storeFailureFinding(2, "no such table: t"),
              "2 database statement(s) failed and nothing noticed — last: no such table: t");
}

TEST(SelfTest, ReportFileIsWrittenWhenAskedAndAnUnwritableOneIsOnlyLogged) {
    PrivateFolder folder("orvane-selftest-");
    const auto path = std::filesystem::path(folder.path()) / "report.txt";
    setLogToStderr(false);
    SelfTest::publishReport("Orvane X — 0 finding(s)\n", {{"ORVANE_QA_REPORT", path.string()}});
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "Orvane X — 0 finding(s)\n");
    // report.txt is now a regular file, so a path below it can't be opened. This fails for any
    // user, root included, which a folder without write permission would not.
    SelfTest::publishReport("second", {{"ORVANE_QA_REPORT", (path / "under-a-file").string()}});
    setLogToStderr(true);
    const auto lines = loggedLines();
    ASSERT_GE(lines.size(), 2u);
    // The report goes to the log with a newline in front, and the complaint about the file comes
    // after it, so the findings can still be read when the file can't be written. The size check
    // above keeps this index in range.
    EXPECT_EQ(lines[lines.size() - 2], "\nsecond");
    EXPECT_TRUE(lines.back().starts_with("Orvane QA: the report file was not written")) << lines.back();
}

TEST(SelfTest, PollsAreBoundedAndNeverBlock) {
    ManualExecutor main;
    std::vector<int> polls;
    std::optional<bool> outcome;
    // Five checks are allowed, one each second, numbered from 0. The third, number 2, answers
    // true, which ends the polling early: the ten seconds below bring no fourth check, and the
    // outcome is true.
    SelfTest::pollEvery(main, 1s, 5, [&](int poll) { polls.push_back(poll); return poll == 2; },
                        [&](bool held) { outcome = held; });
    EXPECT_EQ(main.runUntilIdle(), 0u);  // the first check comes one interval later
    main.advance(10s);
    EXPECT_EQ(polls, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(outcome, true);

    polls.clear();
    outcome.reset();
    // Here no check ever holds. They fall due at 0.5, 1.0 and 1.5 s.
    SelfTest::pollEvery(main, 500ms, 3, [&](int poll) { polls.push_back(poll); return false; },
                        [&](bool held) { outcome = held; });
    main.advance(1s);
    // After one second two of the three checks have run. The optional is still empty, which is not
    // the same as holding false: no outcome has been given yet.
    EXPECT_FALSE(outcome);
    main.advance(1s);
    // The time reaches 2.0 s, but the limit of three stops a fourth check there, and the outcome
    // is now set to false.
    EXPECT_EQ(polls.size(), 3u);
    EXPECT_EQ(outcome, false);
}

// A suite over an in-memory store and a manual executor.
struct Suite : ::testing::Test {
    ManualExecutor main;
    MemoryKeyValueStore settings;
    int quits = 0;
    // The services point at this fixture's executor, settings and counter, so a suite made from
    // them must not outlive the test. The environment is copied into its function, which lets
    // callers pass a temporary.
    SelfTest::SuiteServices services(Environment environment = {}) {
        SelfTest::SuiteServices made;
        made.main = &main;
        made.settings = &settings;
        made.quit = [this] { ++quits; };
        made.environment = [environment] { return environment; };
        return made;
    }
};

TEST_F(Suite, PreferencesComeBackAsTheyWereBeforeTheFirstChange) {
    settings.setValue("showPreviewPane", true);
    {
        SelfTest::ReportSuite suite(services(), "Orvane QA t: ");
        suite.setPreference("showPreviewPane", false);
        suite.setPreference("showPreviewPane", true);
        suite.setPreference("showPreviewPane", false);
        // This key has never been set, so there is no earlier value to write back and restoring
        // has to remove it.
        suite.setPreference("linkedCairnsEnabled", true);
        // The changes really reach the settings. Without this, the check after the restore would
        // pass even if setPreference did nothing.
        EXPECT_EQ(settings.boolValue("showPreviewPane"), false);
        suite.restorePreferences();
        EXPECT_EQ(settings.boolValue("showPreviewPane"), true);
        // A key that held nothing holds nothing again.
        EXPECT_FALSE(settings.contains("linkedCairnsEnabled"));

        // A quit before the report still puts them back.
        suite.setPreference("showPreviewPane", false);
        // The call is static and names no suite: it reaches the running ones through a shared
        // list. The preference was changed again after the first restore, so this also shows that
        // a suite remembers values afresh once it has restored them.
        SelfTest::ReportSuite::restoreAllPreferences();
        EXPECT_EQ(settings.boolValue("showPreviewPane"), true);
    }
    SelfTest::ReportSuite::restoreAllPreferences();  // the ended suite is gone from the list
}

TEST_F(Suite, FinishedReportCarriesTheFindingsAndGoesToTheReportFile) {
    PrivateFolder folder("orvane-selftest-");
    const auto path = std::filesystem::path(folder.path()) / "report.txt";
    setLogToStderr(false);
    SelfTest::ReportSuite suite(services({{"ORVANE_QA_REPORT", path.string()}}), "Orvane QA t: ");
    suite.setPreference("showPreviewPane", true);
    // The finding is given to the suite, not to the text built below. finishReport has to bring
    // the two together, which the "1 finding(s)" in the file confirms.
    suite.finding("a copy vanished");
    SelfTest::ReportText text;
    text.title = "Orvane duplicate-content torture — ";
    suite.finishReport(text);
    setLogToStderr(true);
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              "Orvane duplicate-content torture — 1 finding(s)\n\n  a copy vanished");
    EXPECT_FALSE(settings.contains("showPreviewPane"));  // put back before the report
    // Finishing the report also ends the suite, and the quit waits in the executor's queue until
    // it is run here.
    main.runUntilIdle();
    EXPECT_EQ(quits, 1);
}

TEST_F(Suite, EndQuitsThroughTheMainQueueUnlessKeptOpen) {
    setLogToStderr(false);
    SelfTest::ReportSuite quitting(services(), "Orvane QA t: ");
    quitting.end();
    EXPECT_EQ(quits, 0);  // queued, not called inside the suite's step
    main.runUntilIdle();
    EXPECT_EQ(quits, 1);

    // Presence is enough for this variable too: an empty value keeps the application open.
    SelfTest::ReportSuite kept(services({{"ORVANE_QA_KEEP_OPEN", ""}}), "Orvane QA t: ");
    kept.end();
    main.runUntilIdle();
    // The counter is shared by both suites, so the 1 is the first one's quit and the second added
    // none.
    EXPECT_EQ(quits, 1);
    setLogToStderr(true);
}

TEST(SelfTest, ProbeOutputAndExitStatus) {
    struct Run {
        std::vector<std::string> lines;
        std::optional<int> status;
        // The callbacks write into this object, so a Run has to stay where it is for as long as
        // its probe is in use.
        SelfTest::Probe::Output output() {
            return {[this](const std::string& line) { lines.push_back(line); }, [this](int code) { status = code; }};
        }
    };
    Run held;
    // The opening marker is printed on construction, before any check. Details are indented by two
    // spaces, and a check that holds prints nothing.
    SelfTest::Probe locators("LOCATORS", held.output());
    locators.detail("pages 3");
    locators.check(true, "never shown");
    locators.finish();
    EXPECT_EQ(held.lines, (std::vector<std::string>{"===ORVANE LOCATORS===", "  pages 3", "LOCATORS: all assertions held",
                                                    "===ORVANE LOCATORS DONE==="}));
    EXPECT_EQ(held.status, 0);

    Run failed;
    SelfTest::Probe ids("SCOPE IDS", failed.output());
    // A check that fails prints its line at once and is counted. finish then gives the number of
    // failures instead of "all assertions held", and the exit status becomes 1.
    ids.check(false, "Cairn 3 lists a file twice");
    ids.finish();
    EXPECT_EQ(failed.lines, (std::vector<std::string>{"===ORVANE SCOPE IDS===", "  FAIL: Cairn 3 lists a file twice",
                                                      "SCOPE IDS: 1 failure(s)", "===ORVANE SCOPE IDS DONE==="}));
    EXPECT_EQ(failed.status, 1);

    Run cannot;
    SelfTest::Probe timing("SEARCH TIMING", cannot.output());
    // A probe that can't go on gives its reason and status 2, without a summary or an end marker.
    // Status 2 keeps "could not run" apart from 1, "ran and failed".
    timing.cannotRun("no files indexed");
    EXPECT_EQ(cannot.lines, (std::vector<std::string>{"===ORVANE SEARCH TIMING===", "  no files indexed"}));
    EXPECT_EQ(cannot.status, 2);

    Run unstarted;
    // For a probe that was never constructed: the marker and the reason share one line, and the
    // status is again 2.
    SelfTest::Probe::cannotStart("SEARCH RACE", "no model/corpus", unstarted.output());
    EXPECT_EQ(unstarted.lines, (std::vector<std::string>{"===ORVANE SEARCH RACE=== no model/corpus"}));
    EXPECT_EQ(unstarted.status, 2);
}

TEST(SelfTest, FixtureFolderIsMadeAfreshInAPrivateFolderAndAPlantedNameIsLeftAlone) {
    namespace fs = std::filesystem;
    PrivateFolder scratch("orvane-selftest-");
    // The values are copied because setenv may invalidate what getenv returned. The optional keeps
    // a variable that was unset apart from one that was empty, so each can be put back as it was.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
    for (const char* name : {"TMPDIR", "ORVANE_QA_INDEX_DIR"}) {
        const char* value = std::getenv(name);
        saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    // Temporary folders now go into the scratch folder, and with no index folder set the fixture
    // has to be placed there.
    setenv("TMPDIR", scratch.path().c_str(), 1);
    unsetenv("ORVANE_QA_INDEX_DIR");
    // Another user got to the fixture's name in the shared folder first.
    const auto elsewhere = fs::path(scratch.path()) / "elsewhere";
    fs::create_directory(elsewhere);
    std::ofstream(elsewhere / "keep.txt") << "mine";
    fs::create_directory_symlink(elsewhere, fs::path(scratch.path()) / "orvane-qa-t");

    const auto root = SelfTest::freshFixtureFolder("t");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->filename(), "orvane-qa-t");
    // The path is scratch / private folder / orvane-qa-t. The extra level in between is what keeps
    // the fixture clear of the name already taken directly in the shared folder.
    EXPECT_EQ(root->parent_path().parent_path(), fs::path(scratch.path()));
    struct stat parent {};
    // lstat does not follow a symbolic link, so a link in place of the folder would show as a link
    // and fail the directory check.
    ASSERT_EQ(::lstat(root->parent_path().c_str(), &parent), 0);
    EXPECT_TRUE(S_ISDIR(parent.st_mode));
    // The mask 077 covers the group and other permission bits: a folder with mode 0700 gives 0
    // here, one with 0755 gives 055.
    EXPECT_EQ(parent.st_mode & 077, 0u) << "the folder around the fixture is ours alone";
    // The planted link and the file behind it must both survive, so making the folder afresh
    // neither replaced the link nor emptied its target.
    EXPECT_TRUE(fs::is_symlink(fs::path(scratch.path()) / "orvane-qa-t"));
    EXPECT_TRUE(fs::exists(elsewhere / "keep.txt"));
    std::ofstream(*root / "old.txt") << "x";
    const auto again = SelfTest::freshFixtureFolder("t");
    ASSERT_TRUE(again);
    // A second call in the same process gives the same path, but old.txt is gone: the private
    // folder is used again and only the fixture inside it is made new.
    EXPECT_EQ(*again, *root);
    EXPECT_TRUE(fs::is_empty(*again));

    // With an isolated index folder the fixtures lie in it, where a later run finds them.
    setenv("ORVANE_QA_INDEX_DIR", (fs::path(scratch.path()) / "index").c_str(), 1);
    EXPECT_EQ(SelfTest::freshFixtureFolder("t"), fs::path(scratch.path()) / "index" / "fixtures" / "orvane-qa-t");
    // Later tests in this process see the same environment, so a variable that was unset is
    // removed again and not left as an empty string.
    for (const auto& [name, value] : saved) {
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
}

TEST(SelfTest, ToolsRunWithinTheirTime) {
    EXPECT_TRUE(SelfTest::runTool("/bin/sh", {"-c", "exit 0"}, 10).succeeded());
    setLogToStderr(false);
    // The sleep is 150 times longer than the limit of 0.2 s, so even on a slow machine the command
    // can't end by itself before the limit does.
    const auto slow = SelfTest::runTool("/bin/sh", {"-c", "sleep 30"}, 0.2);
    setLogToStderr(true);
    EXPECT_TRUE(slow.timedOut);
}

}  // namespace
}  // namespace orvane
