/*
 * Starts the launch-time runs that environment variables ask for. The owner builds the dispatcher
 * with its hooks, registers a run per variable and then dispatches. The walk follows the table,
 * not the order of registration: for each row it looks up the variable, settles whether the open
 * index may be used, and then either runs the check on the spot or hands a copy of the work to a
 * queueing hook. Suite rows skip those tests, since their entries decide for themselves. A check
 * that returns a status ends the walk and the process, so a row's place decides what can still run
 * after it.
 */
#include "selftest/verification_dispatch.h"

#include "base/log.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

// POSIX leaves the declaration of this variable to the program, so it cannot be counted on to come
// from a header.
extern char** environ;

namespace orvane {

namespace {

using Row = VerificationDispatch::Row;
using Start = VerificationDispatch::Start;
using End = VerificationDispatch::End;
using Isolation = VerificationDispatch::Isolation;
constexpr Isolation any = Isolation::any;
constexpr Isolation isolated = Isolation::skipsWithout;
constexpr Isolation writes = Isolation::refusesWithout;

// Isolation is `any` here because `dispatch` does not test it for suites; the entry makes that
// check itself.
constexpr Row suiteRow(std::string_view variable, std::string_view alternative = {}) {
    return Row{variable, any, {}, Start::suite, End::suiteDecides, alternative};
}

}  // namespace

// Built once, on the first call. Order matters between rows that end the process: with
// ORVANE_VERIFY_MARKDOWN and ORVANE_QA_COMIC both set, the first exits and the second never runs.
const std::vector<Row>& VerificationDispatch::table() {
    static const std::vector<Row> rows = {
        {"ORVANE_VIEWOPTIONS_PNG", any, "output file path", Start::task, End::exits},
        {"ORVANE_VERIFY_MARKDOWN", any, {}, Start::inPlace, End::exits},
        {"ORVANE_VERIFY_CITATIONS", any, {}, Start::task, End::exits},
        {"ORVANE_VERIFY_FEEDBACK", any, {}, Start::task, End::terminates},
        {"ORVANE_VERIFY_ASK", any, {}, Start::task, End::stays},
        {"ORVANE_VERIFY_ASKMETA", writes, {}, Start::task, End::stays},
        {"ORVANE_VERIFY_ASKMLX", writes, {}, Start::task, End::stays},
        {"ORVANE_VERIFY_MLX", any, {}, Start::task, End::stays},
        {"ORVANE_OPEN_SETTINGS", any, "pane name", Start::task, End::stays},
        {"ORVANE_ORG_EXPORT", any, "output file path", Start::task, End::stays},
        {"ORVANE_ORG_RESTORE", writes, "backup file path", Start::task, End::stays},
        {"ORVANE_SHOW_ASK", writes, "what to open", Start::task, End::stays},
        {"ORVANE_QA_COMIC", any, "path of a comic file", Start::inPlace, End::exits},
        {"ORVANE_QA_ADD_FILES", isolated, "folder path", Start::task, End::stays},
        {"ORVANE_QA_REMUX_PROBE", any, "media file paths joined by \":\"", Start::task, End::exits},
        {"ORVANE_QA_RECHECK_COMICS", isolated, {}, Start::task, End::exits},
        {"ORVANE_QA_DROP", isolated, "paths joined by \":\"", Start::task, End::exits},
        {"ORVANE_QA_ADD_FOLDER", isolated, "folder path", Start::task, End::stays},
        {"ORVANE_VERIFY_E5_UNICODE", isolated, {}, Start::task, End::exits},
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
        {"ORVANE_REREAD_COMICS", writes, {}, Start::task, End::stays},
        {"ORVANE_REREAD_FOR_LOCATORS", writes, {}, Start::task, End::stays},
        suiteRow("ORVANE_QA_A11Y"),
        suiteRow("ORVANE_QA_SOAK"),
        suiteRow("ORVANE_QA_COHERENCE"),
        suiteRow("ORVANE_QA_COMMANDS"),
        suiteRow("ORVANE_QA_TEXT"),
        suiteRow("ORVANE_QA_DROPS"),
        suiteRow("ORVANE_QA_TRASH"),
        suiteRow("ORVANE_QA_INFO"),
        {"ORVANE_QA_SQL_CANARY", isolated, {}, Start::inPlace, End::stays},
        suiteRow("ORVANE_QA_DOCS"),
        suiteRow("ORVANE_QA_MLX"),
        suiteRow("ORVANE_DEMO", "ORVANE_DEMO_SCENE"),
        {"ORVANE_SHOW_SHELF", any, {}, Start::afterTwoSeconds, End::stays},
        {"ORVANE_VERIFY_DIGEST", writes, {}, Start::task, End::stays},
        {"ORVANE_VERIFY_HISTORY", writes, {}, Start::task, End::stays},
        {"ORVANE_VERIFY_ORGANIZE", any, {}, Start::task, End::exits},
        {"ORVANE_VERIFY_SEARCH", any, {}, Start::inPlaceThenTask, End::exits},
        {"ORVANE_VERIFY_RETRIEVAL", any, {}, Start::task, End::stays},
        {"ORVANE_VERIFY_HEALTH", any, {}, Start::task, End::stays},
        {"ORVANE_IMPORT_FOLDER", writes, "folder path", Start::task, End::stays},
        {"ORVANE_VERIFY_EMBED", any, {}, Start::task, End::stays},
        {"ORVANE_VERIFY_EMBEDSPEED", any, {}, Start::task, End::stays},
        {"ORVANE_VERIFY_MEDIA", any, {}, Start::task, End::stays},
        {"ORVANE_VERIFY_ROUNDTRIP", any, {}, Start::inPlace, End::stays},
    };
    return rows;
}

VerificationDispatch::VerificationDispatch(Hooks hooks) : hooks_(std::move(hooks)) {}

// A second call for the same variable replaces the earlier run. A variable that has no row in the
// table is stored but never looked up.
void VerificationDispatch::setRun(std::string_view variable, Run run) {
    runs_.insert_or_assign(std::string(variable), std::move(run));
}

bool VerificationDispatch::dispatch() {
    for (const Row& row : table()) {
        // The map compares with std::less<>, so it takes the string_view as it is; the environment
        // map does not, hence the std::string keys below.
        const auto found = runs_.find(row.variable);
        const Run* run = found == runs_.end() ? nullptr : &found->second;
        if (row.start == Start::suite) {
            // A suite checks its own variables and the isolated index.
            if (run && run->inPlace) run->inPlace({});
            // The entry's return value is dropped, so a suite cannot end the process through a
            // status.
            continue;
        }
        // Read again for each row, so a change that an earlier run made to the environment counts
        // for the rows after it.
        const Environment environment = hooks_.environment();
        auto value = environment.find(std::string(row.variable));
        if (value == environment.end() && !row.alternative.empty()) value = environment.find(std::string(row.alternative));
        if (value == environment.end()) continue;
        if (!run) continue;
        if (row.isolation != Isolation::any && !isolatedIndex(environment)) {
            if (row.isolation == Isolation::skipsWithout) continue;
            log(refusal(row.variable));
            if (row.end == End::exits) {
                hooks_.exit(1);
                return false;
            }
            continue;
        }

        // Copied, because the environment lives only for this turn of the loop while a queued task
        // reads the text later.
        const std::string text = value->second;
        if (run->inPlace && (row.start == Start::inPlace || row.start == Start::inPlaceThenTask)) {
            // Tests whether there is a status, not its value: 0 ends the process too.
            if (const auto status = run->inPlace(text)) {
                hooks_.exit(*status);
                return false;
            }
        }
        if (!run->task) continue;
        // Runs inside the launch, ahead of the queued task, so what it sets is in place while the
        // launch goes on.
        if (run->beforeTask) run->beforeTask(text);
        // Holds its own copies of the work and the text, so the task does not depend on the
        // dispatcher still existing when it runs.
        auto task = [work = run->task, text] { work(text); };
        if (row.start == Start::afterTwoSeconds) {
            if (hooks_.afterTwoSeconds) hooks_.afterTwoSeconds(std::move(task));
        } else if (row.start == Start::task || row.start == Start::inPlaceThenTask) {
            if (hooks_.startTask) hooks_.startTask(std::move(task));
        }
    }
    return true;
}

// The hook's answer wins when there is one; the variable is consulted only without it.
bool VerificationDispatch::isolatedIndex(const Environment& environment) const {
    if (hooks_.indexIsIsolated) return hooks_.indexIsIsolated();
    const auto folder = environment.find(std::string(kIsolatedIndexVariable));
    return folder != environment.end() && !folder->second.empty();
}

std::string VerificationDispatch::refusal(std::string_view what) {
    return "Orvane " + std::string(what) +
           ": refused: it changes the library it runs on, so it runs only on an isolated index (set " +
           std::string(kIsolatedIndexVariable) + " to a folder of its own)";
}

// Cuts at the first equals sign: "A=b=c" gives A the value "b=c". An entry without one is skipped,
// and of two entries with the same name the first is kept.
VerificationDispatch::Environment VerificationDispatch::processEnvironment() {
    Environment environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return environment;
}

// std::_Exit does not flush the C streams, so without these two flushes buffered output could be
// lost.
void VerificationDispatch::exitProcess(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    // At once: background queues may still be working, and static objects must
    // not be torn down under them.
    std::_Exit(status);
}

}  // namespace orvane
