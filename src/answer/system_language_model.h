#pragma once
// The on-device language model every answering call goes through, with three
// back ends: the local model (LocalModelBackend), unavailable (the default
// when no model is on disk or answering is off), and a scripted deterministic
// model for tests (ScriptedModel). A session holds instructions and tools and
// answers prompts as a stream of snapshots (the whole reply so far), as a
// one-shot reply, or as JSON that follows a schema. Every call takes a
// cancellation token; a cancelled call returns at once. Failures are values.

#include <atomic>
#include <cstddef>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// Shared between the caller and a running reply; copies refer to one flag.
class CancellationToken {
public:
    CancellationToken() : state_(std::make_shared<State>()) {}
    void cancel() const;
    bool isCancelled() const { return state_->cancelled.load(); }
    // For runtimes that poll a flag.
    const std::atomic<bool>* flag() const { return &state_->cancelled; }
    // Blocks until cancelled (a scripted stall waits here).
    void waitUntilCancelled() const;

private:
    struct State {
        std::atomic<bool> cancelled{false};
        std::mutex mutex;
        std::condition_variable changed;
    };
    std::shared_ptr<State> state_;
};

struct ModelAvailability {
    enum class Reason { deviceNotEligible, notEnabled, modelNotReady, other };
    bool available = false;
    Reason reason = Reason::other;
    // What the user is told while answering is unavailable.
    std::string message() const;
    static ModelAvailability ready() { return {true, Reason::other}; }
    static ModelAvailability unavailable(Reason reason) { return {false, reason}; }
    bool operator==(const ModelAvailability&) const = default;
};

// What a reply does before its first piece: waiting for the compute gate
// behind another model job, holding it (the reply has started), reading the
// prompt (`done` of `total` tokens).
struct ModelProgress {
    // Prompt tokens read between two reports: on a slow processor under load
    // a report comes about every half minute, well inside the silence limits.
    static constexpr std::size_t kPromptChunk = 128;
    enum class Kind { waitingForCompute, started, readingPrompt };
    Kind kind = Kind::started;
    std::size_t done = 0, total = 0;
};

struct ModelGenerationOptions {
    std::optional<int> maximumResponseTokens;  // absent: the back end's own cap
    std::optional<double> temperature;         // absent: the back end's own
    // Called from the generating thread; may be absent.
    std::function<void(const ModelProgress&)> progress;
};

// A tool the model may call: its arguments are a JSON object following
// `parametersSchema` (checked before `call` runs). `call` returns the text fed
// back to the model, or absent with `error` saying why the arguments were refused.
struct ModelTool {
    std::string name;
    std::string description;
    std::string parametersSchema;  // JSON schema of an object
    std::function<std::optional<std::string>(std::string_view argumentsJson, std::string* error)> call;
};

// What a back end is asked to continue: the instructions, the tools on offer
// and the conversation so far, ending with a user or tool entry.
struct ModelTranscript {
    struct Entry {
        enum class Role { user, assistant, toolResponse };
        Role role;
        std::string text;
    };
    std::string instructions;
    std::vector<const ModelTool*> tools;
    std::vector<Entry> entries;
};

struct ModelReply {
    enum class End { finished, cancelled, failed };
    End end = End::failed;
    std::string text;   // the whole reply (cancelled: what had arrived)
    std::string error;  // failed
};

class ModelBackend {
public:
    virtual ~ModelBackend() = default;
    virtual ModelAvailability availability() const = 0;
    // One assistant turn: each next piece of its text to `piece`, in order.
    virtual ModelReply generate(const ModelTranscript& transcript, const ModelGenerationOptions& options,
                                const std::function<void(std::string_view piece)>& piece,
                                const CancellationToken& cancel) = 0;
};

class SystemLanguageModel {
public:
    explicit SystemLanguageModel(std::shared_ptr<ModelBackend> backend) : backend_(std::move(backend)) {}
    // The default: nothing to answer with, for `reason`.
    static std::shared_ptr<SystemLanguageModel> unavailable(
        ModelAvailability::Reason reason = ModelAvailability::Reason::notEnabled);

    ModelAvailability availability() const { return backend_->availability(); }
    ModelBackend& backend() const { return *backend_; }

private:
    std::shared_ptr<ModelBackend> backend_;
};

class LanguageModelSession {
public:
    // Tool calls of one reply, at most: a model that keeps calling is stopped.
    static constexpr int kMaxToolRounds = 4;

    LanguageModelSession(std::shared_ptr<SystemLanguageModel> model, std::vector<ModelTool> tools,
                         std::string instructions);
    // The transcript points at the session's own tools.
    LanguageModelSession(const LanguageModelSession&) = delete;
    LanguageModelSession& operator=(const LanguageModelSession&) = delete;

    // Answers `prompt`, calling `snapshot` with the whole reply so far as it
    // grows. A tool call in the models' convention is run and its result fed
    // back; a malformed call is part of the reply's text. The prompt and the
    // reply join the session's conversation, unless the reply failed or was
    // cancelled. One call at a time.
    ModelReply streamResponse(const std::string& prompt, const ModelGenerationOptions& options,
                              const std::function<void(const std::string& snapshot)>& snapshot,
                              const CancellationToken& cancel);
    ModelReply respond(const std::string& prompt, const ModelGenerationOptions& options,
                       const CancellationToken& cancel);
    // A JSON value that follows `schema`: the schema goes into the prompt, the
    // reply is parsed and checked, and one wrong reply is answered with one
    // retry naming the fault; a second wrong reply fails. `text` is the JSON.
    ModelReply respondGuided(const std::string& prompt, const std::string& schema,
                             const ModelGenerationOptions& options, const CancellationToken& cancel);

    // Checks a JSON text against a schema (object, array, string, integer,
    // number, boolean; properties, required, enum, items). A property's
    // "title" names its type in the error.
    static bool conforms(std::string_view json, const std::string& schema, std::string* error = nullptr);

private:
    std::shared_ptr<SystemLanguageModel> model_;
    std::vector<ModelTool> tools_;
    ModelTranscript transcript_;
};

}  // namespace orvane
