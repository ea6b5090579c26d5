// The engine suites on the real program, headless, each in a home, temporary
// folder and isolated index of its own: every one reaches its report with
// nothing found.

// GCC 12 reads members of <regex>'s own states as maybe uninitialized when the
// code is built for AddressSanitizer (scripts/sanitize), a known false alarm.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "answer/local_model.h"
#include "base/temporary_files.h"
#include "ml/e5_loader.h"
#include "ml/tiny_model.h"
#include "ml/tiny_qwen3.h"
#include "selftest/suite_process.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace orvane {
namespace {

struct SuiteRun {
    const char* name;
    std::vector<std::pair<std::string, std::string>> variables;
    // The report's first lines, exactly ("*": any line; "~" then a pattern it matches).
    std::vector<std::string> opening;
    std::string closing;  // the last line, when given
};

void PrintTo(const SuiteRun& run, std::ostream* out) { *out << run.name; }

// The real program run on one suite in `folder`, with `variables` added to
// its environment and `timeoutSeconds` at most; how it ended and the report
// it wrote. A run that did not start, hung or failed fails the test.
struct SuiteOutcome {
    ChildProcessResult result;
    std::string report;
};
SuiteOutcome runSuite(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& variables,
                      double timeoutSeconds) {
    const auto report = std::filesystem::path(folder) / "report.txt";
    auto run = test::suiteProcess(folder, report.string());
    run.extraEnvironment.insert(run.extraEnvironment.end(), variables.begin(), variables.end());
    run.timeoutSeconds = timeoutSeconds;
    SuiteOutcome outcome{runChildProcess(run), {}};
    EXPECT_TRUE(outcome.result.started) << outcome.result.error;
    EXPECT_FALSE(outcome.result.timedOut);
    EXPECT_EQ(outcome.result.exitCode, 0);
    std::ifstream in(report);
    std::stringstream text;
    text << in.rdbuf();
    outcome.report = text.str();
    return outcome;
}

class EngineSuiteTest : public ::testing::TestWithParam<SuiteRun> {};

TEST_P(EngineSuiteTest, ReachesItsReportWithNothingFound) {
    const SuiteRun& suite = GetParam();
    PrivateFolder scratch("orvane-suite-run-");
    const SuiteOutcome outcome = runSuite(scratch.path(), suite.variables, 540);  // a hang is a failure, never a pass
    const ChildProcessResult& result = outcome.result;
    const std::string& text = outcome.report;
    std::istringstream lines(text);
    std::string line, last;
    for (const auto& expected : suite.opening) {
        std::getline(lines, line);
        if (expected == "*") continue;
        if (expected.starts_with('~')) {
            EXPECT_TRUE(std::regex_match(line, std::regex(expected.substr(1)))) << line;
            continue;
        }
        EXPECT_EQ(line, expected) << text << "\n" << result.standardError.substr(0, 4000);
    }
    while (std::getline(lines, line)) last = line;
    if (!suite.closing.empty()) {
        EXPECT_EQ(last, suite.closing) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    OnTheRealProgram, EngineSuiteTest,
    ::testing::Values(
        SuiteRun{"fuzz", {{"ORVANE_QA_FUZZ", "1"}}, {"Orvane input fuzz — 63 adversarial inputs, 0 finding(s)", ""}},
        SuiteRun{"dupes",
                 {{"ORVANE_QA_DUPES", ""}},
                 {"Orvane duplicate-content torture — 0 finding(s)", "",
                  "byte-identical copies were indexed separately, kept their own Cairns, tags and",
                  "notes across a backup and restore, and stayed distinct under deletion"}},
        // No length: no worker runs an iteration, and the checks still run
        // (an index still empty three seconds after the folder was added
        // finds nothing for an ordinary search).
        SuiteRun{"soak", {{"ORVANE_QA_CONCURRENCY", "0"}, {"ORVANE_QA_SECONDS", "0"}}, {"*", "", "work done: "}},
        SuiteRun{"soak_for_seconds",
                 {{"ORVANE_QA_CONCURRENCY", "1"}, {"ORVANE_QA_SECONDS", "+12"}},
                 {"Orvane concurrency soak — 0 finding(s)", "",
                  "~work done: digest-read=[1-9][0-9]* filesystem=[1-9][0-9]* health=[1-9][0-9]* "
                  "read-records=[1-9][0-9]* retrieve=[1-9][0-9]* scoped-search=[1-9][0-9]* search=[1-9][0-9]* "
                  "snapshot=[1-9][0-9]* write-cairns=[1-9][0-9]* write-notes=[1-9][0-9]* write-tags=[1-9][0-9]*",
                  "",
                  "every path kept making progress under simultaneous load; the database was"}},
        SuiteRun{"coherence",
                 {{"ORVANE_QA_COHERENCE", "1"}},
                 {"Orvane search-index coherence — 0 finding(s)", "",
                  "the in-memory index held exactly one entry per chunk through 90 edits, 10 deletions",
                  "and 10 renames, and every hit resolved to a file, a path and a chunk that exist"}},
        // The scripted model's replies and the built-in embedder's batches
        // through the real compute gate; the downloaded half is skipped here.
        SuiteRun{"mlx_scripted",
                 {{"ORVANE_QA_MLX", "1"}, {"ORVANE_QA_MLX_SECONDS", "3"}, {"ORVANE_QA_MODEL", "scripted"}},
                 {"~Orvane MLX contention — [1-9][0-9]* generation\\(s\\) against [1-9][0-9]* embed "
                  "batch\\(es\\), 0 finding\\(s\\)",
                  "", "", "~scripted model: embed batch while generating: median [0-9.]+s, worst [0-9.]+s — .*",
                  "~downloaded models: skipped — .* is not downloaded on this machine"}},
        SuiteRun{"mlx_for_no_time",
                 {{"ORVANE_QA_MLX", "1"}, {"ORVANE_QA_MLX_SECONDS", "0"}, {"ORVANE_QA_MODEL", "scripted"}},
                 {"Orvane MLX contention — 0 generation(s) against 0 embed batch(es), 0 finding(s)", "", "",
                  "scripted model: embed batch while generating: median 0.00s, worst 0.00s — the worst case is how "
                  "long a search waits if it is typed while an answer is streaming"}},
        SuiteRun{"mlx_without_a_model",
                 {{"ORVANE_QA_MLX", ""}, {"ORVANE_QA_MLX_SECONDS", "1"}},
                 {"Orvane MLX contention — 0 generation(s) against 0 embed batch(es), 1 finding(s)", "",
                  "  the local language model is not loaded here, so generation never ran — this suite cannot judge "
                  "anything (set it up in Settings ▸ Ask Orvane first)",
                  "", "~embed batch while generating: median 0.00s, worst 0.00s — .*"}},
        SuiteRun{"formats",
                 {{"ORVANE_QA_FORMATS", "1"}},
                 {"Orvane extraction torture — 38 files"},
                 "0 failure(s); 0 file(s) silently empty"}),
    [](const ::testing::TestParamInfo<SuiteRun>& info) { return std::string(info.param.name); });

// The downloaded half on the real program: tiny generated models stand where
// the downloads are looked for (every catalog model's folder, whichever this
// machine selects, and the E5 model's place in the isolated index), and the
// real local-model engine and E5 embedder take their turns at the compute gate.
TEST(ContentionOnTheRealProgram, TheDownloadedModelsTakeTurnsAtTheGate) {
    PrivateFolder scratch("orvane-suite-run-");
    const std::string models = scratch.path() + "/data/Orvane/mlx/models/";
    for (const auto& model : LocalModel::catalog()) {
        const std::string folder = models + model.id;
        std::filesystem::create_directories(folder);
        testing::TinyQwen3Options options;
        options.vocab = 320;  // room for the small tokenizer's ids
        testing::TinyQwen3::create(folder, options);
        std::ofstream(folder + "/tokenizer.json") << testing::smallTokenizerJson();
        auto config = nlohmann::json::parse(std::ifstream(folder + "/config.json"));
        config["max_position_embeddings"] = 4096;
        std::ofstream(folder + "/config.json") << config.dump();
    }
    // The search model of an isolated index is kept inside the index's folder.
    const std::string e5 = scratch.path() + "/index/mlx/models/" + E5Loader::kRepository;
    std::filesystem::create_directories(e5);
    testing::TinyModel::create(e5);

    const SuiteOutcome outcome = runSuite(scratch.path(), {{"ORVANE_QA_MLX", "1"}, {"ORVANE_QA_MLX_SECONDS", "3"}}, 300);
    const ChildProcessResult& result = outcome.result;
    const std::string& text = outcome.report;
    EXPECT_TRUE(std::regex_search(
        text, std::regex("^Orvane MLX contention — [1-9][0-9]* generation\\(s\\) against [1-9][0-9]* embed "
                               "batch\\(es\\), 0 finding\\(s\\)\n\n\nembed batch while generating: median [0-9.]+s, "
                               "worst [0-9.]+s — ")))
        << text << "\n"
        << result.standardError.substr(result.standardError.size() > 4000 ? result.standardError.size() - 4000 : 0);
}

}  // namespace
}  // namespace orvane
