#pragma once
// AskOrvane: answers questions only from the user's own indexed files and
// keeps the conversation. A question becomes a turn; the answer task routes
// it, retrieves passages (off the main thread), writes one prompt, streams the
// reply into the turn under a stall watchdog, and saves the finished turn.
// One answer task at a time; a new question, opening a conversation or a new
// scope cancels the running one, which stops its reply and frees the compute
// gate. Every member of an instance is used on the main executor's thread.
//
// The static part is how a question becomes a prompt: the two routing tests
// on its wording, the retrieval budgets, the two retrieval calls, the turn's
// sources, the file facts, the prompt body and the answering instructions.

#include "answer/meta_text.h"
#include "answer/system_language_model.h"
#include "base/settings_keys.h"
#include "search/search_engine.h"

#include "base/background_threads.h"
#include "base/executor.h"
#include "store/conversation_rows.h"
#include "store/index_store.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class AnsweringGate;
class KeyValueStore;
class LibraryFactsCache;
class LocalModelEngine;
class SystemLanguageModel;
struct MeasuredSpeed;

class AskOrvane : public std::enable_shared_from_this<AskOrvane> {
public:
    using FileIdSet = SearchEngine::FileIdSet;

    static constexpr std::string_view kUseBigModelKey = Settings::askUsesBigModel.key;
    static constexpr int kConversationLimit = 200;
    static constexpr int kMaxResponseTokens = 900;
    // The stall watchdog: checks, silence and total limits per engine.
    struct WatchdogLimits {
        std::chrono::seconds check{5}, silent, total;
        const char* label;
    };
    static constexpr WatchdogLimits kSystemWatchdog{std::chrono::seconds(5), std::chrono::seconds(90),
                                                    std::chrono::seconds(300), "answer"};
    static constexpr WatchdogLimits kLocalWatchdog{std::chrono::seconds(5), std::chrono::seconds(180),
                                                   std::chrono::seconds(900), "big-model"};
    // The local model's limits on this machine: silence allowed for
    // kSlowChunks chunks of a prompt's reading and a reply allowed
    // kSlowReplies times the longest reply's decoding, at the speeds the
    // loaded model measured, and never less than kLocalWatchdog (which alone
    // holds before anything is measured). A slow processor's healthy reply
    // is then not abandoned for being slow.
    static constexpr int kSlowChunks = 3;
    static constexpr int kSlowReplies = 2;
    static WatchdogLimits localWatchdog(const MeasuredSpeed& speed);
    static constexpr const char* kFailedText = "Couldn’t generate an answer.";
    static constexpr const char* kLocalArtifactText = "Couldn’t generate an answer — try asking again.";
    static constexpr const char* kPlainProsePrefix =
        "Answer in plain prose. Do not emit a tool call, JSON, or any function         syntax — there are no "
        "tools available and the answer is in the text below.\n\n";
    static constexpr const char* kWaitingStatus = "Waiting for the search model…";
    static constexpr const char* kReadingStatus = "Reading the excerpts…";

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

    // A reply that is a leaked tool call rather than prose.
    static bool looksLikeToolArtifact(std::string_view reply);
    // A new conversation's title: the trimmed question, cut at a blank to 52
    // characters and an ellipsis when longer.
    static std::string autoTitle(std::string_view question);

    // ---- The engine ----
    struct TurnState {
        enum class Kind { failed, thinking, streaming, done, noContext };
        Kind kind = Kind::thinking;
        std::string message;  // failed: shown in place of an answer
        bool needsModel = false;  // failed for want of a model on this computer: the way to one is offered
        static TurnState failedWith(std::string text, bool needsModel = false) {
            return {Kind::failed, std::move(text), needsModel};
        }
        bool operator==(const TurnState&) const = default;
    };
    struct Turn {
        std::uint64_t id = 0;  // new for every turn, also for reopened ones
        std::string question;
        std::string answer;
        std::vector<Source> sources;
        int passageCount = 0, summaryCount = 0, candidateFileCount = 0;
        TurnState state;
        // While the reply has not begun: waiting for the compute gate, reading the prompt.
        std::string status;
        // Prompt tokens read of all, as the runtime last reported; 0 of 0 before.
        std::size_t promptDone = 0, promptTotal = 0;
    };
    struct Scope {
        FileIdSet fileIds;
        std::string label;
        std::vector<Source> files;  // by name
        bool operator==(const Scope&) const = default;
    };
    struct Availability {
        enum class Kind { unavailable, checking, available };
        Kind kind = Kind::checking;
        std::string message;  // unavailable
        bool operator==(const Availability&) const = default;
    };
    struct Services {
        MainExecutor& main;
        SearchEngine& engine;
        IndexStore& store;
        KeyValueStore& settings;
        std::shared_ptr<SystemLanguageModel> model;  // the answering model
        std::shared_ptr<LocalModelEngine> local;     // the larger model; may be null
        LibraryFactsCache* facts = nullptr;          // null: read at every question
        AnsweringGate* answering = nullptr;          // null: the shared gate
        std::function<std::uint64_t()> physicalMemory;
        // Runs the verification run's work on a thread of its own; empty:
        // BackgroundThreads::start.
        BackgroundThreads::Starter startThread;
        // Runs a read of the engine and the store from that thread unless their
        // owner has closed them, then false; empty: runs it.
        std::function<bool(const std::function<void()>& read)> whileOpen;
    };

    // Loads the saved conversations off the main thread.
    static std::shared_ptr<AskOrvane> create(Services services);
    ~AskOrvane();

    const std::vector<Turn>& turns() const { return turns_; }
    const Availability& availability() const { return availability_; }
    const std::optional<Scope>& scope() const { return scope_; }
    const std::vector<ConversationRow>& conversations() const { return conversations_; }
    std::optional<std::int64_t> currentId() const { return currentId_; }
    const std::optional<Scope>& proposedScope() const { return proposedScope_; }
    std::int64_t libraryFileCount() const { return libraryFileCount_; }
    bool useBigModel() const { return useBigModel_; }
    void setUseBigModel(bool use);
    bool canAsk() const { return useBigModel_ || availability_.kind == Availability::Kind::available; }
    // An answer task is running (it may be finishing after a cancel).
    bool isAnswering() const { return work_ != nullptr; }

    void refreshAvailability();
    void ask(std::string_view question);
    // Cancels the running answer task: its reply stops, it saves nothing.
    void cancel();

    // Starts a new conversation over the same scope: the running answer is
    // cancelled and the turns are emptied; the next saved turn makes its row.
    void newConversation();
    void open(std::int64_t conversationId);
    void rename(std::int64_t conversationId, std::string_view title);
    void remove(std::int64_t conversationId);
    void setScope(std::optional<Scope> scope);
    struct ProposedScope {
        FileIdSet fileIds;
        std::string label;
    };
    void proposeScope(const std::optional<ProposedScope>& proposal);
    void acceptProposedScope();
    void addToScope(const std::vector<std::int64_t>& fileIds);

    // One question end to end with the answering model, without streaming and
    // without touching the conversation; a one-paragraph report. `followUp`
    // is asked second with the first exchange as context. Blocks the caller.
    std::string verify(const std::string& question, const std::optional<std::string>& followUp = std::nullopt);
    // The same without holding the caller: the engine's state is read now, the
    // report handed to `done` on the main executor (not once the engine is gone).
    void verifyInBackground(const std::string& question, const std::optional<std::string>& followUp,
                            std::function<void(std::string report)> done);

    // Runs `changed` after every change of the published state.
    std::uint64_t observe(Work changed);
    void unobserve(std::uint64_t token);

private:
    struct Task;
    struct ReplyRun;
    explicit AskOrvane(Services services);

    // The report for a model that cannot be asked; absent when it can.
    std::optional<std::string> verifyRefusal() const;
    // Everything of verify() after that check; any thread. Each read of the
    // engine and the store goes through `whileOpen` (empty: read at once);
    // absent once it refused one.
    using WhileOpen = std::function<bool(const std::function<void()>& read)>;
    static std::optional<std::string> verifyWith(const std::shared_ptr<SystemLanguageModel>& model,
                                                 SearchEngine& engine, IndexStore& store, const WhileOpen& whileOpen,
                                                 const std::string& question, const std::optional<std::string>& followUp,
                                                 const std::optional<FileIdSet>& scope);

    void answer(const std::shared_ptr<Task>& task, Retrieval retrieval);
    void streamSystem(const std::shared_ptr<Task>& task, const std::string& body, bool retry);
    void streamLocal(const std::shared_ptr<Task>& task, const std::string& body);
    void startWatchdog(const std::shared_ptr<ReplyRun>& run);
    void progressed(const std::shared_ptr<ReplyRun>& run, const ModelProgress& progress);
    void finishTask(const std::shared_ptr<Task>& task, bool save);
    Turn* turnAt(std::size_t i);
    void persistTurn(std::size_t i);
    void reloadConversations();
    std::string label(const FileIdSet& ids);
    std::vector<Source> scopeFiles(const FileIdSet& ids);
    std::string localStallAdvice() const;
    void notify();

    Services services_;
    AnsweringGate& answering_;
    std::vector<Turn> turns_;
    Availability availability_;
    std::optional<Scope> scope_;
    std::vector<ConversationRow> conversations_;
    std::optional<std::int64_t> currentId_;
    std::optional<Scope> proposedScope_;
    std::int64_t libraryFileCount_ = 0;
    bool useBigModel_ = false;
    std::shared_ptr<Task> work_;
    // Store and search reads running on their own threads; the engine waits
    // for them when it goes, since the store and search engine may go next.
    struct BackgroundReads;
    std::shared_ptr<BackgroundReads> reads_;
    void readInBackground(std::function<void()> work);
    std::uint64_t nextTurnId_ = 1;
    std::uint64_t listGeneration_ = 0;
    std::uint64_t nextObserver_ = 1;
    std::vector<std::pair<std::uint64_t, Work>> observers_;
};

}  // namespace orvane
