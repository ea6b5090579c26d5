#include "selftest/qa_harness.h"

#include "base/child_process.h"
#include "base/temporary_files.h"
#include "selftest/suite_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace orvane {
namespace {

using Kind = QAHarness::Kind;
using Case = QAHarness::Case;

// The corpus as the suite imports it: record ids from 501, one Cairn for the
// corpus folder holding everything, one per category folder, and the tags.
QAHarness::Library library(int count) {
    QAHarness::Library library;
    std::map<std::string, QAHarness::FileIds> folders, tags;
    QAHarness::FileIds all;
    for (const auto& doc : QACorpus::build(count, QAHarness::kCorpusSeed)) {
        const std::int64_t id = 501 + doc.id;
        library.docs.emplace_back(id, doc);
        all.insert(id);
        folders[doc.folder].insert(id);
        for (const auto& tag : doc.tags) tags[tag].insert(id);
    }
    library.cairns.push_back({"orvane-qa-corpus", all});
    for (const auto& [name, ids] : folders) library.cairns.push_back({name, ids});
    for (const auto& [name, ids] : tags) library.tags.push_back({name, ids});
    return library;
}

std::map<std::string, int> labelCounts(const std::vector<Case>& cases, Kind kind) {
    std::map<std::string, int> counts;
    for (const auto& kase : cases) counts[kase.label] += kase.kind == kind;
    return counts;
}

TEST(QAHarness, CaseTableOfAHundredAndTwentyDocuments) {
    const auto corpus = library(120);
    const auto cases = QAHarness::buildCases(corpus, 0);
    EXPECT_EQ(cases, QAHarness::buildCases(corpus, 0));

    int scale = 0;
    for (const auto& kase : cases) {
        if (!kase.label.starts_with("scale/")) continue;
        ++scale;
        const auto size = static_cast<std::size_t>(std::stoi(kase.label.substr(6)));
        ASSERT_TRUE(kase.scope);
        EXPECT_EQ(kase.scope->size(), size);
        if (kase.kind == Kind::retrievalHit) {
            EXPECT_TRUE(kase.scope->count(*kase.targetFileId)) << kase.label;
            EXPECT_EQ(kase.question, QAHarness::question(corpus.docs[*kase.targetFileId - 501].second));
        }
    }
    EXPECT_EQ(scale, 480);  // sizes 1 to 100, forty pairs each
    const auto hits = labelCounts(cases, Kind::retrievalHit);
    EXPECT_EQ(hits.count("scale/250"), 0u);
    EXPECT_EQ(hits.at("library/all"), 120);
    EXPECT_EQ(hits.at("cairn/Property"), 12);
    EXPECT_EQ(hits.at("tag/legal"), 15);
    EXPECT_EQ(hits.at("selection/21"), 10);

    // The Cairn holding everything has nothing outside it to miss or to be absent from.
    const auto misses = labelCounts(cases, Kind::outOfScopeMiss);
    EXPECT_EQ(misses.at("cairn/orvane-qa-corpus"), 0);
    EXPECT_EQ(misses.at("cairn/Property"), 12);
    EXPECT_EQ(labelCounts(cases, Kind::noConfabulation).at("absent/scoped"), 3);  // the first four Cairns but the whole
    for (const auto& kase : cases) {
        if (kase.kind == Kind::outOfScopeMiss) { EXPECT_FALSE(kase.scope->count(*kase.targetFileId)); }
        if (kase.kind == Kind::emptyScope) { EXPECT_TRUE(kase.scope && kase.scope->empty()); }
    }
    // Only the whole corpus holds the twelve files a Cairn survey needs.
    EXPECT_EQ(labelCounts(cases, Kind::breadth).at("breadth/cairn"), 4);
    EXPECT_EQ(labelCounts(cases, Kind::breadth).at("breadth/library"), 4);
    EXPECT_EQ(labelCounts(cases, Kind::classifier).at("routing/files"), 12);

    // With no answers asked the table ends with the two metadata questions.
    ASSERT_GE(cases.size(), 2u);
    EXPECT_EQ(cases[cases.size() - 2].label, "metadata/count");
    EXPECT_EQ(cases[cases.size() - 2].expectContains, "120");
    EXPECT_EQ(cases.back().expectContains, "markdown");
}

TEST(QAHarness, AnswerSampleCyclesThroughLibrarySelectionAndCairn) {
    auto corpus = library(120);
    const auto with = QAHarness::buildCases(corpus, 4);
    const auto without = QAHarness::buildCases(corpus, 0);
    ASSERT_EQ(with.size(), without.size() + 4);
    EXPECT_TRUE(std::equal(without.begin(), without.end(), with.begin()));
    std::vector<std::string> labels;
    for (auto kase = with.end() - 4; kase != with.end(); ++kase) {
        labels.push_back(kase->label);
        EXPECT_EQ(kase->kind, Kind::answer);
        EXPECT_TRUE(kase->expectToken);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"answer/library", "answer/selection-25", "answer/cairn", "answer/library"}));
    EXPECT_EQ(with[with.size() - 3].scope->size(), 25u);

    corpus.cairns.clear();
    EXPECT_EQ(QAHarness::buildCases(corpus, 3).back().label, "answer/library");
}

TEST(QAHarness, SmallAndFullLibrariesFillOnlyTheScopesTheyCan) {
    // Ten documents cannot fill a 13-file selection or a 25-file answer scope.
    const auto small = QAHarness::buildCases(library(10), 2);
    EXPECT_EQ(labelCounts(small, Kind::retrievalHit).count("selection/13"), 0u);
    EXPECT_EQ(labelCounts(small, Kind::retrievalHit).at("selection/8"), 10);
    EXPECT_EQ(small.back().scope->size(), 10u);
    EXPECT_TRUE(QAHarness::buildCases({}, 5).empty());

    const auto full = QAHarness::buildCases(library(1000), 0);
    int whole = 0;
    for (const auto& kase : full) {
        if (kase.label != "scale/1000") continue;
        ++whole;
        if (kase.kind == Kind::retrievalHit) { EXPECT_FALSE(kase.scope); }
        if (kase.kind == Kind::scopeContainment) { EXPECT_EQ(kase.scope->size(), 1000u); }
    }
    EXPECT_EQ(whole, 80);
}

QAHarness::Failure failure(Kind kind, std::string label, int i) {
    return {kind, std::move(label), "q" + std::to_string(i) + "?", "reason " + std::to_string(i)};
}

TEST(QAHarness, ReportLinesTableAndFailures) {
    std::vector<Case> cases(2);
    cases[0].label = cases[1].label = "scale/1";
    cases.push_back({Kind::classifier, "routing/a|b", "?", {}, {}, {}, 0, {}, {}, {}});
    QAHarness::ReportFacts facts;
    facts.searchable = 120;
    facts.summaries = {3, 120};
    EXPECT_EQ(QAHarness::reportText(cases, {}, 93, facts),
              "Orvane Ask QA — 3 cases, 0 failures, 1.6 min\n"
              "library: 120 searchable, digest 3/120 summarised\n"
              "\n"
              "KIND               SCOPE                       RUN   FAILED   PASS%\n"
              "classifier         routing/a|b                   1        0  100.0%\n"
              "retrievalHit       scale/1                       2        0  100.0%");

    facts.answerLatencies = {10, 1, 3, 2};
    const auto one = QAHarness::reportText(cases, {failure(Kind::retrievalHit, "scale/1", 0)}, 0, facts);
    EXPECT_NE(one.find("\nanswer latency: median 3.0s, slowest 10.0s (n=4)\n\nKIND"), std::string::npos) << one;
    EXPECT_NE(one.find("retrievalHit       scale/1                       2        1   50.0%\n\nFAILURES (first 60):\n"
                       "  [retrievalHit scale/1] q0?\n      → reason 0"),
              std::string::npos)
        << one;

    std::vector<QAHarness::Failure> many;
    for (int i = 0; i < 70; ++i) many.push_back(failure(Kind::answer, "answer/library", i));
    const auto text = QAHarness::reportText(cases, many, 0, facts);
    EXPECT_NE(text.find("  [answer answer/library] q59?\n      → reason 59"), std::string::npos);
    EXPECT_EQ(text.find("q60?"), std::string::npos);
    EXPECT_TRUE(text.ends_with("reason 59"));
    // A label longer than its column pushes the row on.
    std::vector<Case> wide(1);
    wide[0].label = "cairn/a-very-long-folder-name-indeed";
    EXPECT_NE(QAHarness::reportText(wide, {}, 0, {}).find("retrievalHit       cairn/a-very-long-folder-name-indeed      1"),
              std::string::npos);
}

TEST(QAHarness, AnswerJudging) {
    EXPECT_EQ(QAHarness::firstReferenceCode("none here, AB-12345 or ab-1234 or XAB-1234"), std::nullopt);
    EXPECT_EQ(QAHarness::firstReferenceCode("It is (ZP-2723), then FN-9719."), "ZP-2723");
    EXPECT_EQ(QAHarness::firstReferenceCode("NO TURN CREATED (model unavailable?)"), std::nullopt);
    // The count case reads "1,200" as 1200; the token case matches in any case.
    EXPECT_TRUE(QAHarness::answerContains("You have 1,200 files.", "1200", true));
    EXPECT_FALSE(QAHarness::answerContains("You have 1,200 files.", "1200", false));
    EXPECT_TRUE(QAHarness::answerContains("the code is zp-2723", "ZP-2723", false));
    EXPECT_TRUE(QAHarness::answerContains("Mostly Markdown notes", "markdown", true));
    EXPECT_EQ(QAHarness::answerPreview("line one\nline two"), "line one line two");
    EXPECT_EQ(QAHarness::answerPreview(std::string(300, 'x')).size(), 140u);
}

// The suite on the real program, headless, in a scratch home: the
// deterministic rows all pass, and the model rows are reported.
TEST(QAHarness, RunsOnTheRealProgramAndEveryDeterministicRowPasses) {
    PrivateFolder scratch("orvane-qa-run-");
    const auto report = std::filesystem::path(scratch.path()) / "report.txt";
    auto run = test::suiteProcess(scratch.path(), report.string());
    run.extraEnvironment.insert(run.extraEnvironment.end(), {{"ORVANE_QA", "1"},
                                                             {"ORVANE_QA_FILES", "120"},
                                                             {"ORVANE_QA_ANSWERS", "3"},
                                                             {"ORVANE_QA_MODEL", "scripted"}});
    // The run's bound is what two busy processors give its work; the exit after
    // its report is bounded apart, so that a program that reports and then
    // hangs fails however busy the machine is. The run ends when the last
    // process holding its output has: the program, then the readers it killed,
    // whose ending the kernel carries out at their low priority. Beside eight
    // busy processes on two processors that took up to 191 s (each time the
    // program waiting on a reader's end, then ending itself); a hang never ends.
    run.timeoutSeconds = 1500;  // a hang is a failure, never a pass
    constexpr auto kExitBound = std::chrono::seconds(600);
    std::string said;
    std::optional<std::chrono::steady_clock::time_point> reported;
    run.onStandardError = [&](std::string_view chunk) {
        said.append(chunk);
        if (!reported && said.find("Orvane QA: complete") != std::string::npos) reported = std::chrono::steady_clock::now();
    };
    const auto result = runChildProcess(run);
    const auto ended = std::chrono::steady_clock::now();
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_FALSE(result.timedOut) << result.standardError;
    ASSERT_TRUE(reported.has_value()) << result.standardError;
    EXPECT_LT(ended - *reported, kExitBound) << "the program reported and did not end";

    std::ifstream in(report);
    std::stringstream text;
    text << in.rdbuf();
    const std::string body = text.str();
    ASSERT_TRUE(body.starts_with("Orvane Ask QA — ")) << body << result.standardError;
    EXPECT_NE(body.find("\nlibrary: 120 searchable"), std::string::npos) << body;
    EXPECT_NE(body.find("answer latency: median "), std::string::npos) << body;
    std::istringstream lines(body);
    int rows = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream row(line);
        std::string kind, scope, rate;
        int runs = 0, failed = 0;
        if (!(row >> kind >> scope >> runs >> failed >> rate)) continue;
        ++rows;
        const bool needsModel = kind == "answer" || kind == "noConfabulation" || kind == "metadataAnswer";
        if (!needsModel) { EXPECT_EQ(failed, 0) << line << "\n" << body; }
    }
    EXPECT_GT(rows, 20) << body;
}

// Without the isolated index the suite refuses and builds nothing: the
// program opens the scratch home's library and is stopped once it has said so.
TEST(QAHarness, RefusesOnTheRealLibrary) {
    PrivateFolder scratch("orvane-qa-refuse-");
    const std::string refusal = QAHarness::kRefusal;
    std::string seen;
    std::atomic<bool> said{false};
    ChildProcessRequest run;
    run.executable = ORVANE_BINARY;
    run.extraEnvironment = {{"ORVANE_QA", ""},
                            {"ORVANE_QA_FILES", "30"},
                            {"QT_QPA_PLATFORM", "offscreen"},
                            {"HOME", scratch.path()},
                            {"TMPDIR", scratch.path()},
                            {"XDG_CONFIG_HOME", scratch.path() + "/config"},
                            {"XDG_DATA_HOME", scratch.path() + "/data"},
                            {"XDG_CACHE_HOME", scratch.path() + "/cache"}};
    run.onStandardError = [&](std::string_view piece) {
        seen += piece;
        if (seen.find(refusal) != std::string::npos) said = true;
    };
    run.cancel = &said;
    run.timeoutSeconds = 120;  // a program that never says it is a failure
    const auto result = runChildProcess(run);
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_TRUE(said) << seen;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("orvane-qa-")) << entry.path();
    }
}

}  // namespace
}  // namespace orvane
