/*
 * Starts the checks and other runs that environment variables ask for. table() lists the variables
 * and how each run starts, setRun() attaches callbacks to a name, and dispatch() walks the table
 * in order, matches rows against the environment and calls the callbacks or hands them to the
 * hooks. It returns false as soon as a run has asked for an exit, and true after the whole table
 * otherwise. Callbacks have to be registered before dispatch() is called, since a row without them
 * is passed over.
 */
#include "app/verification_dispatch.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

// POSIX leaves this declaration to the program. Inside the namespace it would name a different
// variable from the C library's.
extern char** environ;

namespace orvane {

namespace {

using Row = VerificationDispatch::Row;
using Start = VerificationDispatch::Start;
using End = VerificationDispatch::End;

// The false does not free a suite from the isolated index: dispatch() leaves that test to the
// suite itself.
constexpr Row suiteRow(std::string_view variable, std::string_view alternative = {}) {
    return Row{variable, false, {}, Start::suite, End::suiteDecides, alternative};
}

}  // namespace

const std::vector<Row>& VerificationDispatch::table() {
    // Rows are dispatched in this order. When an in-place run returns a status, the rows below it
    // are not reached, while tasks of rows above have already been handed over. The value
    // descriptions and the End column are not read by dispatch().
    static const std::vector<Row> rows = {
        {"ORVANE_VIEWOPTIONS_PNG", false, "output file path", Start::task, End::exits},
        {"ORVANE_VERIFY_MARKDOWN", false, {}, Start::inPlace, End::exits},
        {"ORVANE_VERIFY_CITATIONS", false, {}, Start::task, End::exits},
        {"ORVANE_VERIFY_FEEDBACK", false, {}, Start::task, End::terminates},
        {"ORVANE_VERIFY_ASK", false, {}, Start::task, End::stays},
        {"ORVANE_VERIFY_ASKMETA", false, {}, Start::task, End::stays},
        {"ORVANE_VERIFY_ASKMLX", false, {}, Start::task, End::stays},
        {"ORVANE_VERIFY_MLX", false, {}, Start::task, End::stays},
        {"ORVANE_OPEN_SETTINGS", false, "pane name", Start::task, End::stays},
        {"ORVANE_ORG_EXPORT", false, "output file path", Start::task, End::stays},
        {"ORVANE_ORG_RESTORE", false, "backup file path", Start::task, End::stays},
        {"ORVANE_SHOW_ASK", false, "what to open", Start::task, End::stays},
        {"ORVANE_QA_COMIC", false, "path of a comic file", Start::inPlace, End::exits},
        {"ORVANE_QA_ADD_FILES", true, "folder path", Start::task, End::stays},
        {"ORVANE_QA_REMUX_PROBE", false, "media file paths joined by \":\"", Start::task, End::exits},
        {"ORVANE_QA_RECHECK_COMICS", true, {}, Start::task, End::exits},
        {"ORVANE_QA_DROP", true, "paths joined by \":\"", Start::task, End::exits},
        {"ORVANE_QA_ADD_FOLDER", true, "folder path", Start::task, End::stays},
        {"ORVANE_VERIFY_E5_UNICODE", true, {}, Start::task, End::exits},
        suiteRow("ORVANE_QA"),
        suiteRow("ORVANE_QA_FORMATS"),
        suiteRow("ORVANE_QA_ORGANISING"),
        suiteRow("ORVANE_QA_UNDO"),
        suiteRow("ORVANE_QA_FUZZ"),
        suiteRow("ORVANE_QA_BACKUP"),
        suiteRow("ORVANE_QA_CONCURRENCY"),
        suiteRow("ORVANE_QA_DUPES"),
        suiteRow("ORVANE_QA_FEATURES"),
        suiteRow("ORVANE_QA_MEDIA"),
        suiteRow("ORVANE_QA_VIDEO_SCROLL"),
        suiteRow("ORVANE_QA_SCOPE_IDS"),
        suiteRow("ORVANE_QA_LOCATORS"),
        suiteRow("ORVANE_QA_REREAD_REASON"),
        suiteRow("ORVANE_QA_SEARCH_TIMING"),
        suiteRow("ORVANE_QA_CAIRN_SEARCH"),
        suiteRow("ORVANE_QA_SEARCH_RACE"),
        suiteRow("ORVANE_QA_SEARCH_FOCUS"),
        {"ORVANE_REREAD_COMICS", false, {}, Start::task, End::stays},
        {"ORVANE_REREAD_FOR_LOCATORS", false, {}, Start::task, End::stays},
        suiteRow("ORVANE_QA_A11Y"),
        suiteRow("ORVANE_QA_SOAK"),
        suiteRow("ORVANE_QA_COHERENCE"),
        suiteRow("ORVANE_QA_COMMANDS"),
        suiteRow("ORVANE_QA_TEXT"),
        suiteRow("ORVANE_QA_DROPS"),
        suiteRow("ORVANE_QA_TRASH"),
        suiteRow("ORVANE_QA_INFO"),
        {"ORVANE_QA_SQL_CANARY", true, {}, Start::inPlace, End::stays},
        suiteRow("ORVANE_QA_DOCS"),
        suiteRow("ORVANE_QA_MLX"),
        suiteRow("ORVANE_DEMO", "ORVANE_DEMO_SCENE"),
        {"ORVANE_SHOW_SHELF", false, {}, Start::afterTwoSeconds, End::stays},
        {"ORVANE_VERIFY_DIGEST", false, {}, Start::task, End::stays},
        {"ORVANE_VERIFY_HISTORY", false, {}, Start::task, End::stays},
        {"ORVANE_VERIFY_ORGANIZE", false, {}, Start::task, End::exits},
        {"ORVANE_VERIFY_SEARCH", false, {}, Start::inPlaceThenTask, End::exits},
        {"ORVANE_VERIFY_RETRIEVAL", false, {}, Start::task, End::stays},
        {"ORVANE_VERIFY_HEALTH", false, {}, Start::task, End::stays},
        {"ORVANE_IMPORT_FOLDER", false, "folder path", Start::task, End::stays},
        {"ORVANE_VERIFY_EMBED", false, {}, Start::task, End::stays},
        {"ORVANE_VERIFY_EMBEDSPEED", false, {}, Start::task, End::stays},
        {"ORVANE_VERIFY_MEDIA", false, {}, Start::task, End::stays},
        {"ORVANE_VERIFY_ROUNDTRIP", false, {}, Start::inPlace, End::stays},
    };
    return rows;
}

VerificationDispatch::VerificationDispatch(Hooks hooks) : hooks_(std::move(hooks)) {}

// A second call for the same name replaces the callbacks; a name that is not in the table is
// stored but never run.
void VerificationDispatch::setRun(std::string_view variable, Run run) {
    runs_.insert_or_assign(std::string(variable), std::move(run));
}

bool VerificationDispatch::dispatch() {
    for (const Row& row : table()) {
        const auto found = runs_.find(row.variable);
        const Run* run = found == runs_.end() ? nullptr : &found->second;
        // Suites are called whether or not their variable is set, with empty text, and a status
        // they return is not acted on here.
        if (row.start == Start::suite) {
            // A suite checks its own variables and the isolated index.
            if (run && run->inPlace) run->inPlace({});
            continue;
        }
        // Asked for again at each row, so a hook that reads the live environment shows later rows
        // what an earlier run changed.
        const Environment environment = hooks_.environment();
        auto value = environment.find(std::string(row.variable));
        // The alternative counts only when the main name is absent; a variable set to an empty
        // value is present and still starts its run.
        if (value == environment.end() && !row.alternative.empty()) value = environment.find(std::string(row.alternative));
        if (value == environment.end()) continue;
        if (row.needsIsolatedIndex && !environment.contains(std::string(kIsolatedIndexVariable))) continue;
        if (!run) continue;

        const std::string text = value->second;
        // Without a status, an inPlaceThenTask row goes on to its task below.
        if (run->inPlace && (row.start == Start::inPlace || row.start == Start::inPlaceThenTask)) {
            if (const auto status = run->inPlace(text)) {
                hooks_.exit(*status);
                // Keeps later rows from starting when the exit hook returns.
                return false;
            }
        }
        if (!run->task) continue;
        if (run->beforeTask) run->beforeTask(text);
        // The task takes copies of the function and the value, because the environment map dies
        // with this iteration and the task may run later.
        auto task = [work = run->task, text] { work(text); };
        if (row.start == Start::afterTwoSeconds) {
            if (hooks_.afterTwoSeconds) hooks_.afterTwoSeconds(std::move(task));
        } else if (row.start == Start::task || row.start == Start::inPlaceThenTask) {
            if (hooks_.startTask) hooks_.startTask(std::move(task));
        }
    }
    return true;
}

VerificationDispatch::Environment VerificationDispatch::processEnvironment() {
    Environment environment;
    // The list ends with a null entry, and environ itself may be null once the environment has
    // been cleared.
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        // Splits at the first sign only: "A=b=c" gives the name "A" and the value "b=c".
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return environment;
}

void VerificationDispatch::exitProcess(int status) {
    // _Exit need not flush the C streams, so buffered output could be lost without these two
    // calls.
    std::fflush(stdout);
    std::fflush(stderr);
    // At once: background queues may still be working, and static objects must
    // not be torn down under them.
    std::_Exit(status);
}

}  // namespace orvane
