#pragma once
// The multilingual E5 embedder: an XLM-R encoder, its tokenizer and its pooling
// loaded from a model folder (E5Model), and the embedder on top of it
// (E5Embedder) that prefixes, normalises and batches texts and runs every batch
// through the compute gate with a bounded wait.

#include "base/executor.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class ComputeGate;
class XlmrEncoder;
struct Matrix;
class XlmrTokenizer;
enum class Pooling;

using Vector = std::vector<float>;

// The loaded model: encoder, tokenizer and pooling, used by one batch at a time.
class E5Model {
public:
    // Files of a model folder the loader reads.
    static constexpr const char* kConfigFile = "config.json";
    static constexpr const char* kTokenizerFile = "sentencepiece.bpe.model";
    static constexpr const char* kPoolingFile = "1_Pooling/config.json";
    static constexpr const char* kWeightsExtension = ".safetensors";

    // Loads "config.json", every ".safetensors" file, "sentencepiece.bpe.model"
    // and, when present, "1_Pooling/config.json" from `folder`. Absent with
    // `error` saying what is missing or wrong.
    static std::shared_ptr<E5Model> load(const std::string& folder, std::string* error = nullptr);
    ~E5Model();

    // Unit vectors of the texts as given (no prefix, no normalisation of the
    // text), one per text. Texts longer than the model's positions are cut to
    // its first tokens, keeping the closing "</s>".
    std::vector<Vector> embed(const std::vector<std::string>& texts);

    // The token ids embed() runs for one text, after the cut.
    std::vector<int> tokens(std::string_view text) const;

    int dimension() const;
    int maxTokens() const;

private:
    E5Model();
    std::mutex mutex_;  // one forward pass at a time
    std::unique_ptr<Matrix> hidden_;  // the last pass's hidden states, kept for its storage
    std::unique_ptr<XlmrEncoder> encoder_;
    std::unique_ptr<XlmrTokenizer> tokenizer_;
    Pooling pooling_;
};

class E5Embedder {
public:
    static constexpr const char* kId = "e5-small-v1";
    static constexpr const char* kDocumentPrefix = "passage: ";
    static constexpr const char* kQueryPrefix = "query: ";
    static constexpr std::size_t kBatchSize = 16;
    // How long a caller waits for one batch, including its wait at the gate.
    static constexpr std::chrono::seconds kBatchTimeout{300};

    explicit E5Embedder(std::shared_ptr<E5Model> model, ComputeGate* gate = nullptr,
                        Duration batchTimeout = kBatchTimeout);

    std::string id() const { return kId; }
    bool isReady() const { return true; }

    // One entry per text, in order; an entry is absent when its batch timed out
    // or failed. Blocks the calling thread; safe from several threads at once.
    // `timedOut`, when given, is set when any batch gave up waiting (so its
    // texts may get vectors later), as against failing.
    std::vector<std::optional<Vector>> embedDocuments(const std::vector<std::string>& texts,
                                                      bool* timedOut = nullptr);
    std::optional<Vector> embedQuery(std::string_view text);

    const std::shared_ptr<E5Model>& model() const { return model_; }

private:
    std::vector<std::optional<Vector>> encode(const std::vector<std::string>& texts, std::string_view prefix,
                                              bool* timedOut);

    std::shared_ptr<E5Model> model_;
    ComputeGate* gate_;
    Duration batchTimeout_;
};

}  // namespace orvane
