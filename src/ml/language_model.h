#pragma once
// LanguageModel: a local Qwen3 model ready to answer, the weights and the
// tokenizer of one snapshot folder. respond() runs one single-message
// conversation: it builds the chat prompt, reads it in chunks (reporting
// progress), then samples the reply token by token and streams its text, until
// an end-of-turn token, the token limit or a cancellation. Each call starts
// from an empty key-value cache: nothing of an earlier reply is remembered.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class ComputeGate;
class Qwen3Model;
class Qwen3Tokenizer;

struct GenerationParameters {
    int maxTokens = 1400;       // new tokens at most
    float temperature = 0.4f;   // 0: always the most likely token
    float topP = 0.95f;         // sample from the smallest set of tokens holding this much probability
    std::uint64_t seed = 0;     // 0: a fresh random seed
    std::size_t prefillChunk = 512;  // prompt tokens a forward pass reads at once
};

struct GenerationCallbacks {
    // After each chunk of the prompt: tokens read so far and in all.
    std::function<void(std::size_t done, std::size_t total)> prefillProgress;
    // Each next piece of the reply's text (never half a character).
    std::function<void(std::string_view piece)> text;
    // Checked before every chunk and token; once set, respond() returns at once.
    const std::atomic<bool>* cancel = nullptr;
};

struct GenerationResult {
    enum class End { endOfTurn, tokenLimit, cancelled, failed };
    End end = End::failed;
    std::size_t promptTokens = 0;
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

class LanguageModel {
public:
    // Loads the model and its "tokenizer.json" from a snapshot folder; absent with `error` saying why.
    static std::shared_ptr<const LanguageModel> load(const std::string& folder, std::string* error = nullptr);
    LanguageModel(std::shared_ptr<const Qwen3Model> model, std::shared_ptr<const Qwen3Tokenizer> tokenizer);

    // Answers one user message. With a `gate`, the whole reply runs holding
    // it, and it is released as soon as the reply ends, fails or is cancelled.
    GenerationResult respond(std::string_view userMessage, const GenerationParameters& parameters,
                             const GenerationCallbacks& callbacks, ComputeGate* gate = nullptr) const;
    // The same from prompt token ids (the chat format already applied).
    GenerationResult generate(std::span<const int> prompt, const GenerationParameters& parameters,
                              const GenerationCallbacks& callbacks) const;

    const Qwen3Model& model() const { return *model_; }
    const Qwen3Tokenizer& tokenizer() const { return *tokenizer_; }

private:
    std::shared_ptr<const Qwen3Model> model_;
    std::shared_ptr<const Qwen3Tokenizer> tokenizer_;
};

}  // namespace orvane
