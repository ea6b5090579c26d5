#pragma once
// AutoOrganizer: asks the on-device language model to propose one or two tags
// for each chosen file, or to group the chosen files into a few new Cairns.
// It reads only what the index already knows of each file (its stored summary,
// or else the opening of its extracted text) and writes nothing: its outcome
// is a list of proposals for the user to review.
//
// A run is bounded on every side: at most kMaxFiles files, sent in batches
// (kTagBatch per request for tags, kCairnBatch for Cairns), each request cut
// off at kRequestDeadlineSeconds, a failing batch retried in halves (Cairns
// first with shorter lines), and a run that keeps overrunning stops after
// kMaxConsecutiveTimeouts requests in a row. One request at a time, in order.
//
// Everything but the model's own work runs on the main executor: the store
// reads, the prompts, the cleaning and the completion. The model works on a
// thread of its own and its answer is brought back to the main executor.

#include "answer/system_language_model.h"
#include "base/executor.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane {

class IndexStore;

class AutoOrganizer : public std::enable_shared_from_this<AutoOrganizer> {
public:
    enum class Kind { tags, cairns };

    // What the model is told about one file.
    struct Brief {
        std::int64_t id = 0;
        std::string name;  // as the library shows it
        std::string line;  // the stored summary, or the collapsed opening of the text
        std::vector<std::string> existingTags;
    };
    struct SuggestedTag {
        std::string tag;     // an existing tag in its stored spelling, or a new one in lower case
        bool isNew = false;  // no tag of the library equals it ignoring case
        bool accepted = true;
        bool operator==(const SuggestedTag&) const = default;
    };
    struct TagProposal {
        std::int64_t fileId = 0;
        std::string name;
        std::vector<SuggestedTag> tags;  // one or two, in the model's order
        std::string why;
        std::string readFrom;  // the brief's whole line: what the model was shown
    };
    struct CairnProposal {
        std::string name;
        std::vector<std::int64_t> fileIds;
        std::vector<std::string> fileNames;  // position by position with fileIds
        std::string why;
        bool accepted = true;
    };
    struct Outcome {
        std::vector<TagProposal> tags;      // empty for Cairn runs
        std::vector<CairnProposal> cairns;  // empty for tag runs
        int skipped = 0;                    // files that received no proposal
        int failedBatches = 0;              // model requests that failed
    };
    // Why a run gives no outcome; description() is the user's sentence.
    struct Failure {
        // The sentence of an unavailable model: why, and where to get one.
        static constexpr const char* kUnavailableText =
            "Suggestions are written by the standard model, which isn’t ready on this computer: it is not "
            "downloaded yet, or still loading. Download it in Settings ▸ Ask Orvane, then try again.";
        enum class Case { tooMany, unavailable, nothingToRead };
        Case kind = Case::unavailable;
        std::size_t given = 0;  // tooMany: the number of files chosen
        std::string description() const;
        bool operator==(const Failure&) const = default;
    };
    using Result = std::variant<Outcome, Failure>;
    using Done = std::function<void(Result)>;

    // Limits of a run. The batch sizes and the deadline are set for the 4B
    // model on a CPU: a tag request of 20 briefs (about 2,000 prompt tokens
    // with the schema, a few hundred tokens of answer) and a Cairn request of
    // 60 names and short lines each finish well inside the deadline there,
    // and a request that has not finished by then is stuck or refused.
    static constexpr std::size_t kMaxFiles = 200;
    static constexpr int kExcerptChars = 320;
    static constexpr std::size_t kTagBatch = 20;
    static constexpr std::size_t kCairnBatch = 60;
    static constexpr std::size_t kVocabularyInPrompt = 80;
    static constexpr std::size_t kTagLineChars = 240;
    static constexpr std::size_t kCairnLineChars[3] = {240, 80, 0};
    static constexpr double kRequestDeadlineSeconds = 45;
    static constexpr std::size_t kTagsKeptPerFile = 2;
    static constexpr std::size_t kMaxTagChars = 32;
    static constexpr std::size_t kCairnNameWords = 4;
    // Requests in a row that overran before the run stops asking: a model
    // that cannot keep up would otherwise hold the user for many minutes.
    static constexpr int kMaxConsecutiveTimeouts = 3;

    // Starts the model's work; the default starts a counted background thread.
    using Spawn = std::function<void(std::function<void()>)>;

    static std::shared_ptr<AutoOrganizer> create(IndexStore& store, std::shared_ptr<SystemLanguageModel> model,
                                                 MainExecutor& main, Spawn spawn = nullptr);

    // Both run on the main executor and call `done` there exactly once, later,
    // unless the run is cancelled first. The ids are expected to be distinct.
    void suggestTags(std::vector<std::int64_t> fileIds, Done done);
    void suggestCairns(std::vector<std::int64_t> fileIds, Done done);
    // Stops the run: the request in flight is cancelled, no further request
    // starts and `done` is never called. Main executor only.
    void cancel();

    // ---- What is said to the model, and what is done to its words ----
    static const std::string_view kTagInstructions;
    static const std::string_view kCairnInstructions;
    // The JSON schemas of the two answers (a TagBatch and a CairnBatch).
    static const std::string& tagSchema();
    static const std::string& cairnSchema();
    static std::string tagPrompt(const std::vector<Brief>& briefs, const std::vector<std::string>& vocabulary);
    // `lineChars` of 0 or less gives names only.
    static std::string cairnPrompt(const std::vector<Brief>& briefs, int lineChars);
    // The usable tags of one pick, in the model's order: trimmed of blanks and
    // punctuation, at most kMaxTagChars long, an existing tag's spelling where
    // one matches ignoring case, else lower case; repeats dropped.
    static std::vector<std::string> cleanTags(const std::vector<std::string>& tags,
                                              const std::vector<std::string>& vocabulary);
    // Trimmed, inner punctuation made a blank, the first kCairnNameWords words
    // in Title Case; empty when nothing usable is left.
    static std::string cleanCairnName(std::string_view name);

    // The briefs of `fileIds`, in their order, none for a file with nothing to read.
    std::vector<Brief> briefs(const std::vector<std::int64_t>& fileIds);

private:
    struct Pick {
        std::int64_t fileId = 0;               // tags
        std::vector<std::string> tags;         // tags
        std::string name;                      // cairns
        std::vector<std::int64_t> fileIds;     // cairns
        std::string why;
    };
    using Picks = std::vector<Pick>;
    using Prompt = std::function<std::string(const std::vector<Brief>&)>;
    struct TagRun;
    struct CairnRun;

    AutoOrganizer(IndexStore& store, std::shared_ptr<SystemLanguageModel> model, MainExecutor& main, Spawn spawn);

    std::optional<Failure> precheck(const std::vector<std::int64_t>& fileIds) const;
    void finish(const Done& done, Result result);
    void nextTagBatch(std::shared_ptr<TagRun> run, std::size_t start);
    void nextCairnBatch(std::shared_ptr<CairnRun> run, std::size_t start);
    void tryCairnBatch(std::shared_ptr<CairnRun> run, std::size_t start, std::size_t attempt);
    void placeCairnPicks(CairnRun& run, std::size_t start, std::size_t count, const Picks& picks);
    // Asks for the whole batch, then each half in turn while requests fail;
    // hands back the picks and the number of failed requests.
    void runSplitting(std::vector<Brief> batch, Kind kind, Prompt prompt,
                      std::function<void(Picks, int failures)> done);
    // One request under the deadline: the answer's picks, or nothing.
    void request(Kind kind, std::string prompt, std::function<void(std::optional<Picks>)> done);

    IndexStore& store_;
    std::shared_ptr<SystemLanguageModel> model_;
    MainExecutor& main_;
    Spawn spawn_;
    bool cancelled_ = false;
    bool gaveUp_ = false;
    int consecutiveTimeouts_ = 0;
    std::optional<CancellationToken> inFlight_;
};

}  // namespace orvane
