/*
 * Checks the table that maps environment variables to self-test runs, and the dispatcher that
 * starts those runs at launch. Fake hooks replace the environment, the task queue, the two-second
 * delay and the exit, so a test sees what was started, when and with which value. The usual path
 * is to fill a Recorder, build a dispatcher from it, attach runs by variable name, dispatch, and
 * then run the queued work by hand. Runs write to a shared event list, whose order is what the
 * tests compare.
 */
#include "selftest/verification_dispatch.h"

#include "base/log.h"
#include "logged_lines.h"

#include <gtest/gtest.h>

#include <set>

namespace orvane {
namespace {

using Start = VerificationDispatch::Start;

// Records what each row's run did, in order, over a fake environment.
struct Recorder {
    VerificationDispatch::Environment environment;
    std::vector<std::string> events;
    // Queued work is only stored here; it runs when the test calls it, which keeps launch time and
    // task time apart.
    std::vector<std::function<void()>> tasks;
    std::vector<std::function<void()>> delayed;
    std::optional<int> exitStatus;

    // The hooks capture this Recorder by pointer, so it must outlive the dispatcher and stay at
    // the same address. No hook for the opened index is set, so the isolation cases built on this
    // vary only the environment.
    VerificationDispatch make() {
        VerificationDispatch::Hooks hooks;
        hooks.environment = [this] { return environment; };
        hooks.startTask = [this](std::function<void()> work) { tasks.push_back(std::move(work)); };
        hooks.afterTwoSeconds = [this](std::function<void()> work) { delayed.push_back(std::move(work)); };
        hooks.exit = [this](int status) { exitStatus = status; };
        return VerificationDispatch(std::move(hooks));
    }

    // Both halves write to the same event list, told apart by the prefix: "now" for work done
    // inside dispatch, "task" for queued work. An empty `exitWith` lets the dispatch go on to
    // later rows; a number asks for the application to end with that status.
    VerificationDispatch::Run run(const std::string& name, std::optional<int> exitWith = std::nullopt) {
        VerificationDispatch::Run run;
        run.inPlace = [this, name, exitWith](const std::string& value) {
            events.push_back("now " + name + "=" + value);
            return exitWith;
        };
        run.task = [this, name](const std::string& value) { events.push_back("task " + name + "=" + value); };
        return run;
    }
};

TEST(VerificationDispatch, TableHoldsEveryVariableOnceInItsOrder) {
    const auto& rows = VerificationDispatch::table();
    ASSERT_EQ(rows.size(), 63u);
    std::set<std::string_view> seen;
    // A set refuses a second insert of the same name, so a duplicated variable fails here and is
    // named in the message.
    for (const auto& row : rows) EXPECT_TRUE(seen.insert(row.variable).second) << row.variable;
    // Fixed positions pin the order, because rows start in table order. A row inserted in the
    // middle shifts the later indexes and has to be reflected here as well as in the size above.
    EXPECT_EQ(rows[0].variable, "ORVANE_VIEWOPTIONS_PNG");
    EXPECT_EQ(rows[1].variable, "ORVANE_VERIFY_MARKDOWN");
    EXPECT_EQ(rows[12].variable, "ORVANE_QA_COMIC");
    EXPECT_EQ(rows[19].variable, "ORVANE_QA");
    EXPECT_EQ(rows[36].variable, "ORVANE_QA_SEARCH_FOCUS");
    EXPECT_EQ(rows[47].variable, "ORVANE_QA_SQL_CANARY");
    EXPECT_EQ(rows[50].alternative, "ORVANE_DEMO_SCENE");
    EXPECT_EQ(rows[51].start, Start::afterTwoSeconds);
    EXPECT_EQ(rows[55].variable, "ORVANE_VERIFY_SEARCH");
    EXPECT_EQ(rows[55].start, Start::inPlaceThenTask);
    EXPECT_EQ(rows[62].variable, "ORVANE_VERIFY_ROUNDTRIP");
    EXPECT_EQ(rows[62].start, Start::inPlace);
    int isolated = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& row : rows) isolated += row.isolation == VerificationDispatch::Isolation::skipsWithout;
    EXPECT_EQ(isolated, 6);
}

TEST(VerificationDispatch, StartsSetRowsInTableOrderAndCountsAnEmptyValueAsSet) {
    struct Case {
        const char* name;
        VerificationDispatch::Environment environment;
        std::vector<std::string> expectedEvents;  // after the tasks ran
        std::optional<int> exitStatus;
    };
    // In the table order case, the comic row (12) and the round-trip row (62) run in place during
    // dispatch, in that order. The retrieval event comes last because its task is only called
    // after dispatch has returned.
    const std::vector<Case> cases = {
        {"nothing set", {}, {}, std::nullopt},
        {"empty value is set",
         {{"ORVANE_VERIFY_HEALTH", ""}},
         {"task ORVANE_VERIFY_HEALTH="},
         std::nullopt},
        {"table order, not environment order",
         {{"ORVANE_VERIFY_ROUNDTRIP", ""}, {"ORVANE_VERIFY_RETRIEVAL", "x"}, {"ORVANE_QA_COMIC", "/c.cbz"}},
         {"now ORVANE_QA_COMIC=/c.cbz", "now ORVANE_VERIFY_ROUNDTRIP=", "task ORVANE_VERIFY_RETRIEVAL=x"},
         std::nullopt},
        {"isolated row skipped without the isolated index",
         {{"ORVANE_QA_DROP", "/a:/b"}, {"ORVANE_QA_REMUX_PROBE", "/m"}},
         {"task ORVANE_QA_REMUX_PROBE=/m"},
         std::nullopt},
        {"isolated row runs with it",
         {{"ORVANE_QA_DROP", "/a:/b"}, {"ORVANE_QA_INDEX_DIR", "/tmp/qa"}},
         {"task ORVANE_QA_DROP=/a:/b"},
         std::nullopt},
        {"a run that changes the library is refused on it",
         {{"ORVANE_ORG_RESTORE", "/b.orvaneorg"}, {"ORVANE_IMPORT_FOLDER", "/f"}, {"ORVANE_VERIFY_HEALTH", ""}},
         {"task ORVANE_VERIFY_HEALTH="},
         std::nullopt},
        {"and runs on the isolated index",
         {{"ORVANE_ORG_RESTORE", "/b.orvaneorg"}, {"ORVANE_QA_INDEX_DIR", "/tmp/qa"}},
         {"task ORVANE_ORG_RESTORE=/b.orvaneorg"},
         std::nullopt},
        {"an empty isolated folder isolates nothing",
         {{"ORVANE_IMPORT_FOLDER", "/f"}, {"ORVANE_QA_DROP", "/a"}, {"ORVANE_QA_INDEX_DIR", ""}},
         {},
         std::nullopt},
        {"in-place check, then its task",
         {{"ORVANE_VERIFY_SEARCH", ""}, {"ORVANE_SEARCH_Q", "lease"}},
         {"now ORVANE_VERIFY_SEARCH=", "task ORVANE_VERIFY_SEARCH="},
         std::nullopt},
        {"an in-place exit stops the later rows",
         {{"ORVANE_VERIFY_MARKDOWN", ""}, {"ORVANE_VERIFY_CITATIONS", ""}, {"ORVANE_VERIFY_HEALTH", ""}},
         {"now ORVANE_VERIFY_MARKDOWN="},
         1},
        {"alternative variable sets its row", {{"ORVANE_DEMO_SCENE", "x"}}, {}, std::nullopt},
        {"a task's preparation runs when it is queued",
         {{"ORVANE_OPEN_SETTINGS", "sync"}},
         {"now ORVANE_OPEN_SETTINGS=sync", "task ORVANE_OPEN_SETTINGS=sync"},
         std::nullopt},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        Recorder recorder;
        recorder.environment = testCase.environment;
        auto dispatch = recorder.make();
        for (const auto& row : VerificationDispatch::table()) {
            // Suite rows are called whatever the environment holds, so a recording run here would
            // add an event to each case.
            if (row.start == Start::suite) continue;
            const bool endsInPlace = row.variable == "ORVANE_VERIFY_MARKDOWN";
            auto run = recorder.run(std::string(row.variable), endsInPlace ? std::optional<int>(1) : std::nullopt);
            // Copies the recording function before the lines below clear `inPlace`; taken later,
            // the copy would be empty and calling it would throw.
            if (row.variable == "ORVANE_OPEN_SETTINGS") {
                run.beforeTask = [inPlace = run.inPlace](const std::string& value) { inPlace(value); };
            }
            // Leaves a row only the half that its start kind uses. A row that starts in place and
            // then queues a task keeps both.
            if (row.start == Start::task || row.start == Start::afterTwoSeconds) run.inPlace = nullptr;
            if (row.start == Start::inPlace) run.task = nullptr;
            dispatch.setRun(row.variable, std::move(run));
        }
        // Dispatch returns false exactly when a run asked for an exit, which tells the caller not
        // to go on launching.
        EXPECT_EQ(dispatch.dispatch(), !testCase.exitStatus.has_value());
        // Tasks begin only after the launch has returned.
        for (const auto& event : recorder.events) EXPECT_TRUE(event.starts_with("now ")) << event;
        for (auto& task : recorder.tasks) task();
        EXPECT_EQ(recorder.events, testCase.expectedEvents);
        EXPECT_EQ(recorder.exitStatus, testCase.exitStatus);
    }
}

// What decides is the index the application opened, and a refusal says which
// run it refused and how to let it run.
TEST(VerificationDispatch, ARefusedRunIsLoggedAndTheOpenIndexDecides) {
    setLogToStderr(false);
    for (const bool isolated : {false, true}) {
        SCOPED_TRACE(isolated ? "isolated" : "the library");
        Recorder recorder;
        // The isolated folder is named in both rounds, so the environment alone cannot explain the
        // different outcomes; only the hook's answer changes.
        recorder.environment = {{"ORVANE_IMPORT_FOLDER", "/f"}, {"ORVANE_QA_INDEX_DIR", "/tmp/qa"}};
        VerificationDispatch::Hooks hooks;
        hooks.environment = [&] { return recorder.environment; };
        hooks.startTask = [&](std::function<void()> work) { recorder.tasks.push_back(std::move(work)); };
        hooks.indexIsIsolated = [isolated] { return isolated; };
        VerificationDispatch dispatch(std::move(hooks));
        dispatch.setRun("ORVANE_IMPORT_FOLDER", recorder.run("import"));
        // Logged lines outlive a single test, and the case table above refuses the same variable,
        // so the refusals are counted relative to this number.
        const auto before = loggedLines("Orvane ORVANE_IMPORT_FOLDER: refused").size();
        EXPECT_TRUE(dispatch.dispatch());
        const auto refusals = loggedLines("Orvane ORVANE_IMPORT_FOLDER: refused");
        EXPECT_EQ(recorder.tasks.size(), isolated ? 1u : 0u);
        // Must stop the test on a mismatch, since `back()` below needs at least one line.
        ASSERT_EQ(refusals.size(), before + (isolated ? 0 : 1));
        if (!isolated) {
            EXPECT_NE(refusals.back().find("ORVANE_QA_INDEX_DIR"), std::string::npos) << refusals.back();
        }
    }
}

// The fuzz suite's variable is absent from the environment, yet its run is called once. The shelf
// row is set, but its work goes to the delayed list and not to the tasks.
TEST(VerificationDispatch, SuitesAreCalledWhateverTheEnvironmentAndTheShelfWaits) {
    Recorder recorder;
    recorder.environment = {{"ORVANE_SHOW_SHELF", ""}};
    auto dispatch = recorder.make();
    int suiteCalls = 0;
    VerificationDispatch::Run suite;
    suite.inPlace = [&](const std::string&) { ++suiteCalls; return std::optional<int>(); };
    dispatch.setRun("ORVANE_QA_FUZZ", suite);
    dispatch.setRun("ORVANE_SHOW_SHELF", recorder.run("shelf"));
    EXPECT_TRUE(dispatch.dispatch());
    EXPECT_EQ(suiteCalls, 1);
    EXPECT_TRUE(recorder.tasks.empty());
    ASSERT_EQ(recorder.delayed.size(), 1u);
    recorder.delayed.front()();
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"task shelf="}));
}

// An entry with an empty value has to survive the reading, because the dispatcher treats it as
// set; dropping it would silently disable runs started without a value.
TEST(VerificationDispatch, ReadsTheProcessEnvironment) {
    ::setenv("ORVANE_TEST_DISPATCH_EMPTY", "", 1);
    const auto environment = VerificationDispatch::processEnvironment();
    ASSERT_TRUE(environment.contains("ORVANE_TEST_DISPATCH_EMPTY"));
    EXPECT_EQ(environment.at("ORVANE_TEST_DISPATCH_EMPTY"), "");
    ::unsetenv("ORVANE_TEST_DISPATCH_EMPTY");
}

}  // namespace
}  // namespace orvane
