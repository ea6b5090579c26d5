#pragma once
// LanguageModel: a local Qwen3 model ready to answer, the weights and the
// tokenizer of one snapshot folder. respond() runs one single-message
// conversation: it builds the chat prompt, reads it in chunks (reporting
// progress), then samples the reply token by token and streams its text, until
// an end-of-turn token, the token limit or a cancellation.
//
// The keys and values of the last prompts (and of the replies to them) are
// kept: a prompt that begins with the same tokens as one of them, as a
// conversation's next question and a fixed set of instructions do, reads only
// the tokens after the longest shared prefix, and answers as a cold read of
// the whole would. What is kept goes with the model, and is dropped when it
// would take more than a share of the memory available.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class ComputeGate;
class KvCache;
class Qwen3Model;
class Qwen3Tokenizer;

struct GenerationParameters {
    int maxTokens = 1400;       // new tokens at most
    float temperature = 0.4f;   // 0: always the most likely token
    float topP = 0.95f;         // sample from the smallest set of tokens holding this much probability
    std::uint64_t seed = 0;     // 0: a fresh random seed
    std::size_t prefillChunk = 1024;  // prompt tokens a forward pass reads at once
    // Within a chunk, a progress report and a check for cancellation each time
    // about this many more of its tokens have been read (counted a layer at a
    // time: a chunk of n tokens is n · l / layers read after l layers); 0:
    // after each chunk only. A smaller chunk reads the prompt more slowly.
    std::size_t progressTokens = 0;
};

struct GenerationCallbacks {
    // After each chunk of the prompt, and within one as progressTokens says:
    // tokens read so far and in all.
    std::function<void(std::size_t done, std::size_t total)> prefillProgress;
    // Each next piece of the reply's text (never half a character).
    std::function<void(std::string_view piece)> text;
    // Checked before every chunk and token, and with each report within a
    // chunk; once set, respond() returns at once.
    const std::atomic<bool>* cancel = nullptr;
};

struct GenerationResult {
    enum class End { endOfTurn, tokenLimit, cancelled, failed };
    End end = End::failed;
    std::size_t promptTokens = 0;
    std::size_t reusedTokens = 0;     // of the prompt, taken from a kept read instead of read again
    std::size_t generatedTokens = 0;  // the end-of-turn token not counted
    std::string error;                // failed
};

// Picks the next token from logits with temperature and nucleus (top-p)
// sampling; deterministic for a given seed.
class TokenSampler {
public:
    TokenSampler(float temperature, float topP, std::uint64_t seed);
    int next(std::span<const float> logits);

private:
    float temperature_;
    float topP_;
    std::mt19937_64 random_;
    std::vector<std::pair<float, int>> candidates_;
};

// How fast a loaded model has run on this machine, measured by its replies:
// tokens a second of reading a prompt and of decoding a reply, zero until a
// reply has done that work. What the answering watchdogs scale their limits
// by, in place of figures fixed for one kind of machine.
struct MeasuredSpeed {
    double promptTokensPerSecond = 0;
    double decodeTokensPerSecond = 0;
    bool operator==(const MeasuredSpeed&) const = default;
};

// How much of what was read a LanguageModel keeps.
struct PromptReuse {
    // Prompts whose keys and values are kept: the answering engine's
    // conversation and the summariser's instructions each keep their own.
    std::size_t keptPrompts = 2;
    // Bytes of memory available now; what is kept may take at most
    // kAvailableShare of it. Absent: the system's own figure.
    std::function<std::uint64_t()> availableMemory;
};

class LanguageModel {
public:
    // Kept prompts' keys and values together take at most 1 / kAvailableShare
    // of the memory available when they are kept: a long context of the
    // largest model is gigabytes, and the user's other work comes first.
    static constexpr std::uint64_t kAvailableShare = 4;

    // Loads the model and its "tokenizer.json" from a snapshot folder; absent with `error` saying why.
    static std::shared_ptr<const LanguageModel> load(const std::string& folder, std::string* error = nullptr);
    LanguageModel(std::shared_ptr<const Qwen3Model> model, std::shared_ptr<const Qwen3Tokenizer> tokenizer,
                  PromptReuse reuse = {});
    ~LanguageModel();

    // Answers one user message. With a `gate`, the whole reply runs holding
    // it, and it is released as soon as the reply ends, fails or is cancelled.
    GenerationResult respond(std::string_view userMessage, const GenerationParameters& parameters,
                             const GenerationCallbacks& callbacks, ComputeGate* gate = nullptr) const;
    // The same from prompt token ids (the chat format already applied). Calls
    // are meant to run one at a time (under the compute gate); two at once
    // are still safe, the second then reading its prompt in full.
    GenerationResult generate(std::span<const int> prompt, const GenerationParameters& parameters,
                              const GenerationCallbacks& callbacks) const;

    const Qwen3Model& model() const { return *model_; }
    const Qwen3Tokenizer& tokenizer() const { return *tokenizer_; }

    // The rates of the latest reply that read prompt tokens and of the latest
    // that decoded some, each over the whole of that part of it.
    MeasuredSpeed measuredSpeed() const;

    // Drops every kept prompt.
    void forgetPrompts() const;
    // Bytes the kept prompts' keys and values take.
    std::size_t keptBytes() const;

private:
    struct Kept;
    // The kept read sharing the longest prefix with `prompt`, taken out of
    // the store (a fresh cache when none shares any), and that prefix's length.
    std::pair<std::unique_ptr<KvCache>, std::size_t> takeKept(std::span<const int> prompt) const;
    // Keeps `cache`, which holds the keys and values of `tokens`.
    void keep(std::unique_ptr<KvCache> cache, std::vector<int> tokens) const;

    std::shared_ptr<const Qwen3Model> model_;
    std::shared_ptr<const Qwen3Tokenizer> tokenizer_;
    PromptReuse reuse_;
    mutable std::mutex keptMutex_;
    mutable std::vector<Kept> kept_;  // least recently used first
    mutable std::atomic<double> promptRate_{0}, decodeRate_{0};
};

}  // namespace orvane
