#pragma once
// What every self-test shares. A self-test is switched on by an environment
// variable of its own and runs inside the normal application, always against
// the isolated index that ORVANE_QA_INDEX_DIR names. There are two families:
//
// - A report suite (ReportSuite) collects findings, plain sentences, while it
//   works, writes one text report to the log (and to ORVANE_QA_REPORT when
//   set) and then quits the application the normal way, unless
//   ORVANE_QA_KEEP_OPEN is set. Its exit status carries no verdict; the report does.
// - A probe (Probe) prints fixed begin and end markers and its results on
//   standard output and ends the process itself: 0 held, 1 failed, 2 cannot run.
//
// The entry of a suite is called once at launch (the dispatcher's suite rows).
// It checks its gate with `requested`, and when that holds queues its run with
// `startOnMain` and returns at once. The run lives on the main thread: it waits
// with `pollEvery` and `after`, which never block, so the interface keeps going.
//
// Presence is what counts: a variable set to "" or "0" is set. Numbers are
// decimal integers with an optional sign; anything else reads as the default.

#include "base/child_process.h"
#include "base/executor.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class AppState;
class KeyValueStore;

namespace SelfTest {

inline constexpr std::string_view kIndexDirVariable = "ORVANE_QA_INDEX_DIR";
inline constexpr std::string_view kReportVariable = "ORVANE_QA_REPORT";
inline constexpr std::string_view kKeepOpenVariable = "ORVANE_QA_KEEP_OPEN";

// Exit codes of a probe.
inline constexpr int kProbeHeld = 0;
inline constexpr int kProbeFailed = 1;
inline constexpr int kProbeCannotRun = 2;

using Environment = std::map<std::string, std::string, std::less<>>;
// This process's environment as it is now.
Environment processEnvironment();

bool isSet(const Environment& environment, std::string_view variable);
// "40" and "+40" read 40, "-3" reads -3; "", " 40", "4x", "abc" and values
// beyond 64 bits read nothing.
std::optional<std::int64_t> integerValue(std::string_view text);
// The variable as an integer, or `fallback` when it is absent or no integer.
std::int64_t number(const Environment& environment, std::string_view variable, std::int64_t fallback);

// The gate. A suite runs when its variable is set and the index this process
// opened is the isolated one (`indexIsolated`: an empty ORVANE_QA_INDEX_DIR
// isolates nothing). Without it the suite never starts, so it cannot touch the
// user's library; `refusal`, when given, is logged then.
enum class Request { notAsked, refused, runs };
Request request(const Environment& environment, std::string_view variable, bool indexIsolated);
bool requested(AppState& state, std::string_view variable, std::string_view refusal = {});
// Queues `run` on the main thread, after the launch that called the entry has returned.
void startOnMain(AppState& state, Work run);

// ---- Waiting ----
// Calls `check(poll)` on the main executor every `interval`, the first time one
// interval from now, at most `maxPolls` times, until it returns true; then
// `done(true)`, or `done(false)` when the polls ran out. Nothing blocks.
void pollEvery(MainExecutor& main, Duration interval, int maxPolls, std::function<bool(int poll)> check,
               std::function<void(bool held)> done);
// `work` on the main executor `delay` from now.
void after(MainExecutor& main, Duration delay, Work work);

// ---- Reports ----
struct ReportText {
    // "Orvane " and the suite's words, ending in " — ".
    std::string title;
    // The suite's own counts, placed before the number of findings (", " follows them).
    std::string counts;
    std::vector<std::string> findings;
    // Shown without indent in place of the findings when there are none.
    std::vector<std::string> confirmations;
    // Lines after the findings, as they are (a suite starts them with "" for a gap).
    std::vector<std::string> further;
};
// The title line, an empty line, each finding indented by two spaces, then the
// further lines, joined by line feeds with none at the end. With no finding
// and nothing further: the title line and one line feed.
std::string reportText(const ReportText& report);
// The finding a suite adds when SQL statements failed since launch: the count,
// " database statement(s) failed and nothing noticed — last: " and the last
// failure; absent when none failed.
std::optional<std::string> storeFailureFinding(std::int64_t failedStatements, const std::string& lastFailure);
// Logs "\n" + text and, when ORVANE_QA_REPORT is set, writes the text there
// atomically in UTF-8; a failed write is logged and otherwise ignored.
void publishReport(const std::string& text, const Environment& environment);

// A finding or report line from a printf format ("%.0f MB"), up to 511 bytes.
template <class... Values>
std::string formatted(const char* format, Values... values) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, values...);
    return buffer;
}

// A fixture folder "orvane-qa-" + word, removed (a failure ignored) and made
// again, owner only; absent when it cannot be made. It lies in "fixtures" of
// the isolated index folder, or without one in a private folder this process
// makes in the temporary folder ($TMPDIR, else /tmp): never under a fixed name
// of the shared temporary folder, where another user of the machine could make
// or link the name first. Files a suite writes beside its fixture (an exported
// backup) go in that private folder too.
std::optional<std::filesystem::path> freshFixtureFolder(std::string_view word);

// ---- Report suites ----
// What a report suite needs of the application; `forApplication` fills it.
struct SuiteServices {
    MainExecutor* main = nullptr;
    KeyValueStore* settings = nullptr;
    // The normal quit, as if the user quit.
    std::function<void()> quit;
    std::function<Environment()> environment = processEnvironment;
    static SuiteServices forApplication(AppState& state);
};

class ReportSuite {
public:
    ReportSuite(SuiteServices services, std::string logPrefix);
    virtual ~ReportSuite();
    ReportSuite(const ReportSuite&) = delete;
    ReportSuite& operator=(const ReportSuite&) = delete;

    // One problem found, in the order found; also logged with the suite's prefix.
    void finding(std::string sentence);
    const std::vector<std::string>& findings() const { return findings_; }
    // A line in the log with the suite's prefix ("Orvane QA dupes: ").
    void note(std::string_view line) const;

    // Switches a setting for the run: the first change of a key remembers what
    // it held (or that it held nothing), later ones do not.
    void setPreference(std::string_view key, bool value);
    // Puts every remembered setting back (a key that held nothing is removed).
    // Runs by itself in `publish`, and at quit for a suite that never got there.
    void restorePreferences();

    // Adds the finding of SQL statements that failed since launch, if any did
    // (for suites that check the store's health; it then stands last).
    void addStoreFailureFinding();
    // Restores the settings, then logs the report and writes the report file.
    void publish(const std::string& text);
    // The usual ending: the report of `text` with this suite's findings, then end().
    void finishReport(ReportText text);
    // Stays open under ORVANE_QA_KEEP_OPEN; otherwise queues the normal quit.
    void end();

    MainExecutor& main() { return *services_.main; }
    Environment environment() const { return services_.environment(); }

    // Restores the settings of every suite still running: called as the application quits.
    static void restoreAllPreferences();

private:
    SuiteServices services_;
    std::string logPrefix_;
    std::vector<std::string> findings_;
    std::map<std::string, std::optional<bool>, std::less<>> savedDefaults_;
};

// ---- Probes ----
class Probe {
public:
    struct Output {
        std::function<void(const std::string& line)> print;
        std::function<void(int status)> exit;
    };
    // Prints "===ORVANE " + name + "===". `name` in capitals: "SCOPE IDS".
    explicit Probe(std::string name, Output output = standardOutput());

    void detail(std::string_view line);  // printed with two spaces before it
    void line(std::string_view text);     // printed as it is
    // Records a failed assertion when `held` is false.
    void check(bool held, std::string failure);
    bool failed() const { return !failures_.empty(); }
    // "  " + reason, then exit 2 (no closing marker).
    void cannotRun(std::string_view reason);
    // NAME: all assertions held | a "  FAIL: " line each and NAME: n failure(s),
    // then the closing marker; exit 1 when something failed, else 0. A probe
    // that only measures passes `assertions` false and prints no verdict line.
    void finish(bool assertions = true);
    // A probe that cannot even begin: "===ORVANE NAME=== " + reason on one line, exit 2.
    static void cannotStart(std::string_view name, std::string_view reason, Output output = standardOutput());

    static Output standardOutput();

private:
    std::string name_;
    Output output_;
    std::vector<std::string> failures_;
};

// ---- Programs ----
// Runs a program a suite needs (a shell line, an archiver), never longer than
// `timeoutSeconds`; its output is kept for the caller. Blocks the caller.
ChildProcessResult runTool(const std::string& executable, std::vector<std::string> arguments,
                           double timeoutSeconds);

}  // namespace SelfTest
}  // namespace orvane
