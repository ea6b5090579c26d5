#pragma once
// How a question becomes a prompt: the two routing tests on its wording, the
// retrieval budgets that follow from them, the two retrieval calls, the turn's
// sources, the file facts, the prompt body and the answering instructions
// every model call carries. The answer task runs these in order.

#include "answer/meta_text.h"
#include "search/search_engine.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class IndexStore;

class AskOrvane {
public:
    using FileIdSet = SearchEngine::FileIdSet;

    // A question about the files as such (counts, dates, sizes, kinds, tags).
    static bool isAboutTheFiles(std::string_view question);
    // A sweeping question over the whole library or scope.
    static bool isLibraryWide(std::string_view question);

    struct Budget {
        int passages = 0;                 // K
        int passageChars = 0;
        std::optional<int> perFileLimit;  // absent: any number per file
        int summaryLimit = 0;             // 0: no summaries
        int summaryChars = 0;
        bool operator==(const Budget&) const = default;
    };
    // `useBigModel`: the local model answers, with its larger budgets.
    static Budget budget(bool aboutTheFiles, bool libraryWide, bool useBigModel);

    struct Retrieval {
        std::vector<SearchEngine::RetrievedChunk> passages;  // best first
        std::vector<SearchEngine::DigestLine> summaries;     // best first
        int available = 0;  // documents of the library or scope with a stored summary
    };
    // Summaries when the budget asks for them, then the passages.
    static Retrieval retrieve(SearchEngine& engine, const std::string& question, const Budget& budget,
                              const std::optional<FileIdSet>& restrictTo);

    struct Source {
        std::int64_t fileId = 0;
        std::string name;
        bool operator==(const Source&) const = default;
    };
    // One source per file: the passages' files in order (named by their record,
    // else by the path's last component), then the summaries' files.
    static std::vector<Source> sources(IndexStore& store, const Retrieval& retrieval);

    // The file facts of the scope's ids, or of the whole library: files that
    // exist and are not missing.
    static std::vector<FileFact> metadataSnapshot(IndexStore& store, const std::optional<FileIdSet>& restrictTo);

    // An earlier question of the conversation and its answer so far.
    struct Exchange {
        std::string question;
        std::string answer;
    };
    struct PromptBody {
        std::string text;
        // Characters of each section, heading and trailing line feeds included.
        std::size_t recapChars = 0, summaryChars = 0, excerptChars = 0;
    };
    static constexpr std::size_t kRecapTurns = 3;
    static constexpr std::size_t kRecapAnswerChars = 400;
    static constexpr std::size_t kLargePromptChars = 12000;
    // Recap of the last three earlier exchanges, the summaries, the excerpts
    // (or, for a question about the files, `overview`: the LIBRARY OVERVIEW of
    // the facts), then the question. Text from files and from the user is
    // carried as data: the runtime encodes any control token in it as plain
    // text. A body over 12,000 characters is logged, never shortened.
    static PromptBody promptBody(const std::vector<Exchange>& earlier, const Retrieval& retrieval,
                                 bool aboutTheFiles, std::string_view overview, std::string_view question);

    // The answering instructions (2,827 characters), and the same followed by
    // two line feeds, which opens the local model's one prompt.
    static const std::string& instructions();
    static const std::string& localModelPreamble();
};

}  // namespace orvane
