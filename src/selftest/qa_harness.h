#pragma once
// QAHarness: the question-answering suite (ORVANE_QA). It writes a synthetic
// corpus (QACorpus) to the fixture folder "orvane-qa-corpus", imports it into
// the isolated index through the normal add-folder path, waits for indexing to
// settle, tags the documents by category, waits for their summaries, builds
// a deterministic table of cases and runs each against the real search engine
// and answering engine, then reports a pass table per kind and scope.
//
// Variables: ORVANE_QA_FILES (documents, 1200), ORVANE_QA_ANSWERS (full
// answers asked, 60), ORVANE_QA_REUSE (keep an isolated index that already
// holds at least that many searchable files). Retrieval rows are
// deterministic and must all pass; the answer rows depend on the model
// present, and with none every answer reads "NO TURN CREATED (model unavailable?)".

#include "selftest/qa_corpus.h"
#include "selftest/qa_formats.h"
#include "selftest/self_test.h"
#include "store/summary_rows.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

class AppState;

class QAHarness : public SelfTest::ReportSuite, public std::enable_shared_from_this<QAHarness> {
public:
    static constexpr std::uint64_t kCorpusSeed = 20260721;
    static constexpr std::int64_t kDefaultFiles = 1200;
    static constexpr std::int64_t kDefaultAnswers = 60;
    static constexpr const char* kRefusal =
        "Orvane QA: refusing to run without ORVANE_QA_INDEX_DIR — it would build a thousand-file library inside the "
        "real index.";

    enum class Kind {
        retrievalHit,      // the target is among the retrieved passages
        scopeContainment,  // nothing retrieved comes from outside the scope
        outOfScopeMiss,    // a document outside the scope is not retrieved
        breadth,           // a survey reaches enough distinct files
        emptyScope,        // an empty scope yields no passages and no summaries
        answer,            // the answer quotes the target's reference code
        indexIntegrity,    // every stored vector has the live embedder's width
        classifier,        // the question is routed the right way
        noConfabulation,   // no reference code is invented for something absent
        metadataAnswer,    // a metadata question is answered with the fact
    };
    static std::string_view kindName(Kind kind);

    using FileIds = std::set<std::int64_t>;
    struct Case {
        Kind kind = Kind::retrievalHit;
        std::string label;  // "scale/10", "cairn/Property", …: the report's SCOPE column
        std::string question;
        std::optional<FileIds> scope;  // absent: the whole library
        std::optional<std::int64_t> targetFileId;
        std::optional<std::string> expectToken;
        int minDistinctFiles = 0;
        std::optional<std::string> expectContains;
        std::optional<bool> expectAboutFiles;
        std::optional<bool> expectLibraryWide;
        bool operator==(const Case&) const = default;
    };
    struct Failure {
        Kind kind = Kind::retrievalHit;
        std::string label;
        std::string question;
        std::string detail;
    };

    // What the case table is built from: the corpus documents that reached
    // the index (record id and document, in the store's record order), and
    // every Cairn and tag in the store's order with the file ids of its
    // subtree or its files.
    struct Library {
        std::vector<std::pair<std::int64_t, QACorpus::Doc>> docs;
        struct Group {
            std::string name;
            FileIds fileIds;
        };
        std::vector<Group> cairns;
        std::vector<Group> tags;
    };
    // The table, the same for the same library and sample. Sizes of scope
    // that the library cannot fill are left out (scale and selection sizes
    // above its document count), and the 25-file answer scopes shrink to it.
    static std::vector<Case> buildCases(const Library& library, int answerSample);
    // "What is the reference code for " + subject + "?"
    static std::string question(const QACorpus::Doc& doc);

    struct ReportFacts {
        std::int64_t searchable = 0;
        SummaryProgress summaries;
        std::vector<double> answerLatencies;  // seconds, in the order asked
    };
    static std::string reportText(const std::vector<Case>& cases, const std::vector<Failure>& failures,
                                  double elapsedSeconds, const ReportFacts& facts);

    // Judging an answer text.
    static std::optional<std::string> firstReferenceCode(std::string_view text);
    // The first 140 characters, line feeds as spaces.
    static std::string answerPreview(std::string_view answer);
    // Case-insensitive containment; `ignoringCommas` drops "," from the answer first.
    static bool answerContains(std::string_view answer, std::string_view expected, bool ignoringCommas);

    // The entry: runs the suite when ORVANE_QA is set on the isolated index,
    // logs the refusal when the index is not isolated, else does nothing.
    static void runIfRequested(AppState& state);
    // The extraction-torture run (ORVANE_QA_FORMATS, qa_formats.h): the same
    // gate, its own report, and the same ending.
    static void runFormatsIfRequested(AppState& state);
    // Writes the set to `options.root`, imports and waits as the suite does,
    // pauses, judges; `done` gets the judgement, or nothing when the set
    // could not be written (that is logged).
    void runFormats(QAFormats::RunOptions options, std::function<void(std::optional<QAFormats::Judgement>)> done);

    explicit QAHarness(AppState& state);

private:
    void run();
    void imported(std::int64_t files, std::int64_t answers);
    void waitForIndexing(std::int64_t expecting, std::function<void()> done);
    void applyTags();
    void waitForSummaries(std::function<void()> done);
    void settleEmbedder(int check, std::function<void()> done);
    std::vector<std::pair<std::int64_t, QACorpus::Doc>> indexedDocs();
    Library library();
    void execute(std::size_t next);
    void runCase(const Case& kase, std::function<void(std::optional<Failure>)> done);
    std::optional<Failure> retrievalCase(const Case& kase);
    void answerText(const Case& kase, std::function<void(std::string)> done);
    std::vector<std::string> distinctNames(const std::vector<std::int64_t>& fileIds,
                                           const std::vector<std::string>& paths);
    void report();

    AppState& state_;
    std::map<std::string, QACorpus::Doc> docsByName_;
    std::vector<double> answerLatencies_;
    std::vector<Case> cases_;
    std::vector<Failure> failures_;
    std::int64_t answerSample_ = 0;
    TimePoint started_{};
};

}  // namespace orvane
