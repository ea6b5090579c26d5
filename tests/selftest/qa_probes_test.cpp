// The probes' judgements, and the probes on the real program where an empty
// isolated index decides their whole output: scripts/selftest runs each one
// against the library it needs.

// GCC 12 reads members of <regex>'s own states as maybe uninitialized when the
// code is built for AddressSanitizer (scripts/sanitize), a known false alarm.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "base/temporary_files.h"
#include "selftest/qa_probes.h"
#include "selftest/suite_process.h"
#include "store/chunk_rows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

namespace orvane {
namespace {

TEST(QAProbes, PageMarkerIsTheNumberAfterTheFirstOnPage) {
    const struct {
        const char* text;
        std::optional<std::int64_t> page;
    } cases[] = {
        {"Sentence 4 is printed on page 3. And on page 4.", 3},
        {"on page 12", 12},
        {"on page one, then on page 7", 7},  // the first "on page " a digit follows
        {"On page 2", std::nullopt},         // case counts
        {"on page", std::nullopt},
        {"on  page 2", std::nullopt},
        {"on page 99999999999999999999", std::nullopt},  // beyond 64 bits
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(QAProbes::pageMarker(c.text), c.page) << c.text;
}

TEST(QAProbes, LocatorFindings) {
    using Chunks = std::vector<ChunkLocatorRow>;
    const struct {
        const char* what;
        Chunks chunks;
        std::vector<std::string> findings;
    } cases[] = {
        {"no chunks", {}, {}},
        {"pages one to three, two chunks on one page",
         {{0, 0, "x on page 1"}, {1, 1, "on page 2"}, {2, 1, "on page 2 on page 3"}, {3, 2, "on page 3"}},
         {}},
        {"a chunk without a marker", {{0, 0, "on page 1"}, {1, 0, "nothing here"}}, {"chunk 1: no page marker in its text"}},
        {"no locator",
         {{0, std::nullopt, "on page 1"}},
         {"chunk 0: locator NULL, text starts on page 1 (expected 0)"}},
        {"a step back",
         {{0, 1, "on page 2"}, {1, 0, "on page 1"}, {2, 1, "on page 3"}},
         {"chunk 2: locator 1, text starts on page 3 (expected 2)", "locators are not monotonic: [1, 0, 1]"}},
    };
    for (const auto& c : cases) EXPECT_EQ(QAProbes::locatorFindings(c.chunks), c.findings) << c.what;
}

TEST(QAProbes, EarlyRowsMustStayOnTop) {
    using Ids = std::vector<std::int64_t>;
    const struct {
        Ids early, final;
        bool prefix;
    } cases[] = {
        {{1, 2}, {1, 2, 3}, true},     // more rows arrive below
        {{1, 2}, {1, 2}, true},        // nothing more
        {{}, {4}, true},               //
        {{1, 2}, {2, 1, 3}, false},    // re-sorted
        {{1, 2}, {1, 3, 2}, false},    // one pushed in between
        {{1, 2, 3}, {1, 2}, false},    // the final list is shorter
    };
    for (const auto& c : cases) EXPECT_EQ(QAProbes::isPrefix(c.early, c.final), c.prefix);
}

struct EmptyIndexRun {
    const char* name;
    const char* variable;
    int status;
    std::vector<std::string> lines;  // standard output; "~" then a pattern a line matches
};
void PrintTo(const EmptyIndexRun& run, std::ostream* out) { *out << run.name; }

class ProbeOnAnEmptyIndex : public ::testing::TestWithParam<EmptyIndexRun> {};

TEST_P(ProbeOnAnEmptyIndex, SaysSoAndEndsWithItsStatus) {
    const auto& probe = GetParam();
    PrivateFolder scratch("orvane-probe-run-");
    auto run = test::suiteProcess(scratch.path(), (std::filesystem::path(scratch.path()) / "report.txt").string());
    run.extraEnvironment.emplace_back(probe.variable, "1");
    run.timeoutSeconds = 300;  // a hang is a failure, never a pass
    const auto result = runChildProcess(run);
    ASSERT_TRUE(result.started) << result.error;
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, probe.status) << result.standardOutput;
    std::istringstream out(result.standardOutput);
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), probe.lines.size()) << result.standardOutput;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (probe.lines[i].starts_with('~')) {
            EXPECT_TRUE(std::regex_match(lines[i], std::regex(probe.lines[i].substr(1)))) << lines[i];
        } else {
            EXPECT_EQ(lines[i], probe.lines[i]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    OnTheRealProgram, ProbeOnAnEmptyIndex,
    ::testing::Values(
        // Nothing to compare: the sets are equal, the figures divided by one row.
        EmptyIndexRun{"scopeIds",
                      "ORVANE_QA_SCOPE_IDS",
                      0,
                      {"===ORVANE SCOPE IDS===", "scope: all  rows: 0",
                       "~  records\\(scope:\\)\\.map\\(id\\): +[0-9]+\\.[0-9] ms  \\([0-9]+\\.[0-9] µs/row\\)",
                       "~  fileIds\\(scope:\\): +[0-9]+\\.[0-9] ms  \\([0-9]+\\.[0-9] µs/row\\)",
                       "~  ratio: [0-9]+\\.[0-9]x", "  SETS EQUAL: YES", "===ORVANE SCOPE IDS DONE==="}},
        EmptyIndexRun{"rereadReason",
                      "ORVANE_QA_REREAD_REASON",
                      2,
                      {"===ORVANE REREAD REASON===", "  need at least 6 indexed files, have 0"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane
