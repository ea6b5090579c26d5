/*
 * Common ground for the self-tests: deciding whether a suite may run, private folders for its
 * files, polling on the main executor, and the text and publishing of its report. A ReportSuite
 * gathers findings and remembers each setting it changes; finishReport() puts the settings back,
 * publishes and ends the application. Live suites are also kept in one list, so that
 * restoreAllPreferences() can undo their changes when the run is cut short. Probe is the
 * counterpart for checks that print to an output and end with an exit status.
 */
#include "selftest/self_test.h"

#include "app/app_state.h"
#include "app/index_location.h"
#include "base/atomic_file.h"
#include "base/key_value_store.h"
#include "base/log.h"
#include "selftest/verification_dispatch.h"
#include "store/index_store.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace orvane::SelfTest {

namespace {

// Suites that may still hold changed settings, so that a quit in the middle
// of one puts them back. Main thread only.
std::vector<ReportSuite*>& liveSuites() {
    static std::vector<ReportSuite*> suites;
    return suites;
}

}  // namespace

Environment processEnvironment() {
    const auto environment = VerificationDispatch::processEnvironment();
    return Environment(environment.begin(), environment.end());
}

// Presence is what counts: a variable set to an empty value is set.
bool isSet(const Environment& environment, std::string_view variable) {
    return environment.find(variable) != environment.end();
}

// Accepts the text only as a whole number from first to last character. "+5" gives 5, while "12a",
// an empty text and a number too large for 64 bits give nothing.
std::optional<std::int64_t> integerValue(std::string_view text) {
    // from_chars takes a leading "-" but not a "+".
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        // With the "+" gone, from_chars would read "+-5" as -5, so a second sign is turned away
        // here.
        if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::int64_t number(const Environment& environment, std::string_view variable, std::int64_t fallback) {
    const auto found = environment.find(variable);
    if (found == environment.end()) return fallback;
    // A value that is not a number is treated like a missing one: "12x" gives the fallback and not
    // 12.
    return integerValue(found->second).value_or(fallback);
}

Request request(const Environment& environment, std::string_view variable, bool indexIsolated) {
    if (!isSet(environment, variable)) return Request::notAsked;
    // Two things must agree before a suite runs: the application reports an isolated index, and
    // the variable naming its folder is set. With either one missing the answer is refused, so a
    // suite does not write into a person's own library.
    return indexIsolated && isSet(environment, kIndexDirVariable) ? Request::runs : Request::refused;
}

bool requested(AppState& state, std::string_view variable, std::string_view refusal) {
    const auto asked = request(processEnvironment(), variable, state.environment().qaIndexDirectory.has_value());
    // An unasked suite stays silent, and an empty refusal text lets a caller decline without a log
    // line.
    if (asked == Request::refused && !refusal.empty()) log(refusal);
    return asked == Request::runs;
}

void startOnMain(AppState& state, Work run) { state.main().post(std::move(run)); }

// Checks once per interval, with the first check after one interval and not at once. With maxPolls
// 3, check gets 0, 1 and 2, and if none holds, done(false) follows directly after the third. With
// maxPolls 0 or less, done(false) is called before this function returns.
void pollEvery(MainExecutor& main, Duration interval, int maxPolls, std::function<bool(int poll)> check,
               std::function<void(bool held)> done) {
    struct Poll {
        MainExecutor& main;
        Duration interval;
        int maxPolls;
        std::function<bool(int)> check;
        std::function<void(bool)> done;
        int poll = 0;
        static void next(std::shared_ptr<Poll> self) {
            if (self->poll >= self->maxPolls) {
                self->done(false);
                return;
            }
            // The posted callback holds the shared Poll, which is what keeps it alive between
            // turns. The executor is held by reference and has to outlive the polling.
            self->main.postAfter(self->interval, [self] {
                if (self->check(self->poll++)) {
                    self->done(true);
                } else {
                    next(self);
                }
            });
        }
    };
    Poll::next(std::make_shared<Poll>(Poll{main, interval, maxPolls, std::move(check), std::move(done)}));
}

void after(MainExecutor& main, Duration delay, Work work) { main.postAfter(delay, std::move(work)); }

// Builds the title, the optional counts and the number of findings, then a blank line and the
// details. The title "T — " with counts "3 files" and no findings starts "T — 3 files, 0
// finding(s)".
std::string reportText(const ReportText& report) {
    std::string text = report.title;
    if (!report.counts.empty()) text += report.counts + ", ";
    text += std::to_string(report.findings.size()) + " finding(s)\n";
    std::vector<std::string> lines;
    for (const auto& finding : report.findings) lines.push_back("  " + finding);
    // Confirmations appear only when there are no findings, so a failing report does not also
    // claim that things held. The further lines are added in both cases.
    if (report.findings.empty()) lines = report.confirmations;
    lines.insert(lines.end(), report.further.begin(), report.further.end());
    for (const auto& line : lines) text += "\n" + line;
    return text;
}

std::optional<std::string> storeFailureFinding(std::int64_t failedStatements, const std::string& lastFailure) {
    if (failedStatements <= 0) return std::nullopt;
    return std::to_string(failedStatements) + " database statement(s) failed and nothing noticed — last: " + lastFailure;
}

void publishReport(const std::string& text, const Environment& environment) {
    // Logged before the file is tried, so the report can still be read when writing the file
    // fails. An empty path counts as no file wanted.
    log("\n", text);
    const auto path = environment.find(kReportVariable);
    if (path == environment.end() || path->second.empty()) return;
    std::string error;
    if (!writeFileAtomically(path->second, text, &error)) log("Orvane QA: the report file was not written — ", error);
}

namespace {

// Ours alone: a folder (not a link) this user owns that no one else may enter.
bool ownPrivateFolder(const std::filesystem::path& folder) {
    // lstat describes the entry itself, so a link to a suitable folder is turned down. The mask
    // 077 covers all group and other rights: 0700 passes, while 0750 leaves 050 and fails.
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & 077) == 0;
}

// "fixtures" in the isolated index folder, so that a suite run again over the
// same index finds its files where it left them; without one, a folder this
// process makes in the temporary folder on first use. Absent when neither can
// be made.
std::optional<std::filesystem::path> privateFixtureParent() {
    if (const auto isolated = IndexLocation::qaIndexDirectory()) {
        const auto folder = *isolated / "fixtures";
        std::error_code ignored;
        // The error can be ignored: if this folder could not be made, the one inside it cannot be
        // either, and the ownership check below then fails.
        std::filesystem::create_directories(*isolated, ignored);
        ::mkdir(folder.c_str(), 0700);
        // The result of mkdir is not looked at, because the folder may be there from an earlier
        // run. What decides is whether the folder now present is private to this user.
        if (ownPrivateFolder(folder)) return folder;
        return std::nullopt;
    }
    static std::mutex lock;
    static std::map<std::filesystem::path, std::filesystem::path> made;  // by temporary folder
    std::error_code error;
    const auto temporary = std::filesystem::temp_directory_path(error);
    if (error) return std::nullopt;
    const std::lock_guard<std::mutex> held(lock);
    // The remembered folder may have been deleted or had its rights changed since. It is then
    // forgotten, and another is made below.
    if (const auto it = made.find(temporary); it != made.end()) {
        if (ownPrivateFolder(it->second)) return it->second;
        made.erase(it);
    }
    // mkdtemp writes the real name over the six X characters, so it needs a writable string, and
    // the same string afterwards holds the path to remember.
    std::string pattern = (temporary / "orvane-qa-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return std::nullopt;  // made owner-only
    return made[temporary] = pattern;
}

}  // namespace

// Gives an empty folder named after the word: "trash" ends in "orvane-qa-trash". Whatever an
// earlier run left under that name is deleted, so a caller must not expect files to survive a
// second call with the same word.
std::optional<std::filesystem::path> freshFixtureFolder(std::string_view word) {
    const auto parent = privateFixtureParent();
    if (!parent) return std::nullopt;
    std::error_code error;
    const auto root = *parent / ("orvane-qa-" + std::string(word));
    // remove_all takes a planted link away rather than following it.
    std::filesystem::remove_all(root, error);
    // mkdir fails when the name still exists, so a removal that did not succeed is caught here and
    // its error need not be read.
    if (::mkdir(root.c_str(), 0700) != 0) return std::nullopt;
    // Ours, and a folder, not something slipped in between the two calls.
    struct stat made {};
    if (::lstat(root.c_str(), &made) != 0 || !S_ISDIR(made.st_mode) || made.st_uid != ::geteuid()) return std::nullopt;
    return root;
}

// The executor and the settings are borrowed by pointer from the application state, which must
// outlive the suite using them.
SuiteServices SuiteServices::forApplication(AppState& state) {
    SuiteServices services;
    services.main = &state.main();
    services.settings = &state.settings();
    services.quit = state.environment().quit;
    return services;
}

ReportSuite::ReportSuite(SuiteServices services, std::string logPrefix)
    : services_(std::move(services)), logPrefix_(std::move(logPrefix)) {
    // The list holds bare pointers, so the destructor has to take this one out again.
    liveSuites().push_back(this);
}

ReportSuite::~ReportSuite() {
    // Covers a suite destroyed before it published. After a normal finish nothing is left to
    // restore and this does nothing.
    restorePreferences();
    std::erase(liveSuites(), this);
}

void ReportSuite::finding(std::string sentence) {
    // Logged first, because the next line moves the sentence away.
    note(sentence);
    findings_.push_back(std::move(sentence));
}

void ReportSuite::note(std::string_view line) const { log(logPrefix_, line); }

void ReportSuite::setPreference(std::string_view key, bool value) {
    KeyValueStore& settings = *services_.settings;
    // Only the value from before the first change is saved. If a key was absent and the suite sets
    // it to true and then to false, the saved entry stays empty, and restoring removes the key.
    if (savedDefaults_.find(key) == savedDefaults_.end()) {
        savedDefaults_.emplace(std::string(key), settings.contains(key) ? settings.boolValue(key) : std::nullopt);
    }
    settings.setValue(key, value);
}

void ReportSuite::restorePreferences() {
    for (const auto& [key, value] : savedDefaults_) {
        if (value) {
            services_.settings->setValue(key, *value);
        } else {
            services_.settings->removeValue(key);
        }
    }
    // Emptying the list makes a repeated call harmless, which matters because publishing, the
    // destructor and restoreAllPreferences() can all reach this.
    savedDefaults_.clear();
}

void ReportSuite::publish(const std::string& text) {
    // The settings go back before the report is published, so whoever reacts to the report finds
    // them as they were.
    restorePreferences();
    publishReport(text, environment());
}

void ReportSuite::addStoreFailureFinding() {
    if (auto failed = storeFailureFinding(IndexStore::failedStatements(), IndexStore::lastFailure())) {
        finding(std::move(*failed));
    }
}

void ReportSuite::finishReport(ReportText text) {
    // Replaces whatever findings the caller put in the text, so findings have to be added through
    // finding() before this call.
    text.findings = findings_;
    publish(reportText(text));
    end();
}

void ReportSuite::end() {
    if (isSet(environment(), kKeepOpenVariable)) {
        note("staying open (ORVANE_QA_KEEP_OPEN)");
        return;
    }
    // Posted and not called directly, so the suite's current callback can return before the
    // application starts to quit.
    if (services_.quit) services_.main->post(services_.quit);
}

void ReportSuite::restoreAllPreferences() {
    // Restoring leaves the list of suites itself unchanged, so it can be walked directly.
    for (ReportSuite* suite : liveSuites()) suite->restorePreferences();
}

Probe::Probe(std::string name, Output output) : name_(std::move(name)), output_(std::move(output)) {
    output_.print("===ORVANE " + name_ + "===");
}

void Probe::detail(std::string_view line) { output_.print("  " + std::string(line)); }

void Probe::line(std::string_view text) { output_.print(std::string(text)); }

void Probe::check(bool held, std::string failure) {
    // Failures are collected and the probe goes on, so one run can show several of them; finish()
    // prints them.
    if (!held) failures_.push_back(std::move(failure));
}

void Probe::cannotRun(std::string_view reason) {
    detail(reason);
    output_.exit(kProbeCannotRun);
}

// Without assertions the probe is a plain printout: recorded failures are neither shown nor
// counted, and the status is kProbeHeld. With them, one failure is enough for kProbeFailed.
void Probe::finish(bool assertions) {
    if (assertions && failures_.empty()) output_.print(name_ + ": all assertions held");
    if (assertions && !failures_.empty()) {
        for (const auto& failure : failures_) output_.print("  FAIL: " + failure);
        output_.print(name_ + ": " + std::to_string(failures_.size()) + " failure(s)");
    }
    output_.print("===ORVANE " + name_ + " DONE===");
    output_.exit(assertions && !failures_.empty() ? kProbeFailed : kProbeHeld);
}

// For a caller that has no Probe yet: the name and the reason share one line, and the status is
// the same as for cannotRun().
void Probe::cannotStart(std::string_view name, std::string_view reason, Output output) {
    output.print("===ORVANE " + std::string(name) + "=== " + std::string(reason));
    output.exit(kProbeCannotRun);
}

Probe::Output Probe::standardOutput() {
    Output output;
    output.print = [](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        // Flushed line by line, so a reader on a pipe sees each line as it comes and finished
        // lines are not left in the buffer when the process ends.
        std::fflush(stdout);
    };
    output.exit = [](int status) { VerificationDispatch::exitProcess(status); };
    return output;
}

// A failure is logged but still returned, so the caller has to look at the result itself. The
// error text is added to the log only when the tool did not start.
ChildProcessResult runTool(const std::string& executable, std::vector<std::string> arguments, double timeoutSeconds) {
    ChildProcessRequest run;
    run.executable = executable;
    run.arguments = std::move(arguments);
    run.timeoutSeconds = timeoutSeconds;
    auto result = runChildProcess(run);
    if (!result.succeeded()) {
        log("Orvane QA: ", executable, result.timedOut ? " ran out of time" : " failed",
            result.started ? "" : (" — " + result.error));
    }
    return result;
}

}  // namespace orvane::SelfTest
