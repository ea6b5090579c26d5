#pragma once
// The XLM-R (RoBERTa-style) text encoder: token, position and type embeddings,
// then post-layer-norm transformer blocks with GELU, run on the CPU. A model is
// its config plus a set of weights; forward() maps token sequences to their last
// hidden states, and pool() turns those into one vector per sequence.

#include "ml/tensor.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct XlmrConfig {
    int vocabSize = 0;
    int hiddenSize = 0;
    int numHiddenLayers = 0;
    int numAttentionHeads = 0;
    int intermediateSize = 0;
    int maxPositionEmbeddings = 0;
    int typeVocabSize = 1;
    int padTokenId = 1;
    float layerNormEps = 1e-5f;

    // Reads a model's config.json. Sizes are checked against sane caps before
    // anything is allocated from them; absent with `error` when they fail.
    static std::optional<XlmrConfig> fromJson(std::string_view json, std::string* error = nullptr);

    // Positions count from padTokenId + 1, so this many tokens fit.
    int maxTokens() const { return maxPositionEmbeddings - padTokenId - 1; }
};

// How hidden states become one vector per text.
enum class Pooling { mean, cls, max, lastToken };

// Reads a sentence-transformers pooling config ("1_Pooling/config.json");
// mean pooling when no mode is switched on.
std::optional<Pooling> poolingFromJson(std::string_view json, std::string* error = nullptr);

// Looks up one weight by name and the shape it must have; absent (with `error`)
// when it is missing or shaped otherwise.
using WeightLookup = std::function<std::optional<FloatBlock>(const std::string& name,
                                                            const std::vector<std::int64_t>& shape,
                                                            std::string* error)>;

class XlmrEncoder {
public:
    // Fetches and shape-checks every weight the config calls for. Names are the
    // usual checkpoint names ("embeddings.word_embeddings.weight",
    // "encoder.layer.0.attention.self.query.weight", …), optionally under a
    // "roberta." or "bert." prefix, which `prefix` gives.
    static std::unique_ptr<XlmrEncoder> load(const XlmrConfig& config, const WeightLookup& weights,
                                             const std::string& prefix, std::string* error = nullptr);

    const XlmrConfig& config() const { return config_; }

    ~XlmrEncoder();

    // Last hidden states of every sequence, packed one after another (rows of
    // sequence s follow those of s − 1). Each sequence attends only to itself, so
    // a sequence's rows do not depend on the others. Sequences must be non-empty,
    // at most maxTokens() long and hold ids below vocabSize (checked; a sequence
    // that breaks this throws std::invalid_argument).
    Matrix forward(const std::vector<std::vector<int>>& sequences) const;
    // The same into `hidden`, whose storage is reused when it is big enough.
    // The encoder keeps its intermediate buffers from one call to the next, so
    // a caller that keeps `hidden` runs batch after batch without allocating.
    // Safe from several threads; concurrent calls get buffers of their own.
    void forward(const std::vector<std::vector<int>>& sequences, Matrix& hidden) const;

    // Floating-point operations of forward() over sequences of these lengths.
    double flops(const std::vector<std::size_t>& lengths) const;

private:
    struct Layer {
        LinearWeight qkv;  // query, key and value stacked: 3·hidden × hidden
        LinearWeight out, inter, ffnOut;
        FloatBlock attnNormGain, attnNormBias, outNormGain, outNormBias;
    };
    struct Workspace;
    XlmrEncoder();
    void embed(const std::vector<std::vector<int>>& sequences, Workspace& ws, Matrix& x) const;

    XlmrConfig config_;
    FloatBlock wordEmbeddings_, positionEmbeddings_, typeEmbeddings_, embNormGain_, embNormBias_;
    std::vector<Layer> layers_;
    mutable std::mutex workspaceMutex_;
    std::unique_ptr<Workspace> workspace_;
};

// One vector per sequence from packed hidden states, using only that
// sequence's own rows; L2-normalised when `normalizeOutput`.
std::vector<std::vector<float>> pool(const Matrix& hidden, const std::vector<std::size_t>& lengths, Pooling pooling,
                                     bool normalizeOutput);

}  // namespace orvane
