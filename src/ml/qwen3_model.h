#pragma once
// The Qwen3 decoder, dense and mixture-of-experts, loaded from a model folder
// as the public hub's MLX snapshots lay it out: "config.json", the weights in
// "model.safetensors" or in shards named by "model.safetensors.index.json",
// linear layers and embeddings in MLX affine quantisation (4 or 8 bits) or in
// plain floats. The weights stay in the files' read-only mappings.
//
// The model is plain data plus one forward pass (forward()), which runs a
// batch of tokens through every layer, appends their keys and values to a
// KvCache and gives the next-token logits of the last one. A model is
// immutable once loaded and can serve several caches, one call at a time.

#include "ml/quantized.h"
#include "ml/tensor.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class SafeTensorsFile;

// Limits on what a config may ask for; the largest real Qwen3 models sit well
// inside them, and each bounds an allocation made from the file's numbers.
inline constexpr std::size_t kQwen3MaxConfigBytes = 1 << 20;
inline constexpr std::size_t kQwen3MaxIndexBytes = 16 << 20;
inline constexpr int kQwen3MaxVocab = 1 << 20;
inline constexpr int kQwen3MaxHidden = 32768;
inline constexpr int kQwen3MaxLayers = 512;
inline constexpr int kQwen3MaxHeads = 512;
inline constexpr int kQwen3MaxHeadDim = 1024;
inline constexpr int kQwen3MaxIntermediate = 1 << 18;
inline constexpr int kQwen3MaxExperts = 1024;
inline constexpr int kQwen3MaxPositions = 1 << 20;

struct Qwen3Config {
    bool mixtureOfExperts = false;  // "model_type" "qwen3_moe"
    int vocab = 0;
    int hidden = 0;
    int layers = 0;
    int heads = 0;
    int kvHeads = 0;
    int headDim = 0;
    int intermediate = 0;        // dense feed-forward width
    int experts = 0;             // mixture of experts only
    int expertsPerToken = 0;
    int expertIntermediate = 0;
    bool normTopKProb = false;
    std::vector<bool> sparseLayers;  // per layer: runs the experts (else the dense feed-forward)
    float rmsEps = 1e-6f;
    float ropeTheta = 1000000.0f;
    int maxPositions = 0;
    bool tiedEmbeddings = false;
    // Default quantisation of the weights ("quantization"; 0 bits: plain floats),
    // with per-module overrides (bits 0: that module is not quantised).
    struct Quantization {
        int bits = 0;
        int groupSize = 0;
    };
    Quantization quantization;
    std::map<std::string, Quantization, std::less<>> quantizationOverrides;

    // Parses and checks "config.json"; absent with `error` saying what is wrong.
    static std::optional<Qwen3Config> parse(std::string_view json, std::string* error = nullptr);
    Quantization quantizationOf(std::string_view module) const;
};

struct Qwen3Layer {
    FloatBlock inputNorm, postNorm, qNorm, kNorm;
    QuantMatrix q, k, v, o;
    bool sparse = false;
    QuantMatrix gate, up, down;  // dense; for a sparse layer, the experts stacked along the rows
    QuantMatrix router;          // sparse only: experts × hidden
};

// Keys and values of the positions run so far, per layer.
class KvCache {
public:
    explicit KvCache(const Qwen3Config& config);
    std::size_t length() const { return length_; }
    void clear() { length_ = 0; }
    // Keeps only the first `positions` positions (all when it holds fewer).
    void truncate(std::size_t positions) { length_ = std::min(length_, positions); }
    // A new cache holding a copy of the first `positions` positions of this one.
    KvCache prefix(std::size_t positions) const;
    // Bytes the cache holds now.
    std::size_t bytes() const;

private:
    friend class Qwen3Model;
    KvCache(std::size_t layers, std::size_t kvHeads, std::size_t headDim);
    // Makes room for `positions` positions in every layer, keeping those held.
    void reserve(std::size_t positions);

    std::size_t kvHeads_ = 0, headDim_ = 0;
    std::size_t capacity_ = 0;
    std::size_t length_ = 0;
    // Per layer, head-major: a key-value head's positions lie end to end, so
    // attending reads one run of memory a head, not a row a page apart. Held
    // as 16-bit floats (IEEE half precision): a decoded token reads every
    // position of a long context, and half the bytes are half the wait, for
    // an error (about 1 part in 2,000) far inside the weights' own.
    std::vector<std::vector<std::uint16_t>> keys_, values_;
};

class Qwen3Model {
public:
    static constexpr const char* kConfigFile = "config.json";
    static constexpr const char* kIndexFile = "model.safetensors.index.json";
    static constexpr const char* kSingleFile = "model.safetensors";

    // Loads the model in `folder`; absent with `error` saying why.
    static std::shared_ptr<const Qwen3Model> load(const std::string& folder, std::string* error = nullptr);
    // The weight files load() reads from `folder`: the shards the index names,
    // or the single file without an index. Absent, with `error`, when the index
    // is unreadable or names a file outside the folder.
    static std::optional<std::vector<std::string>> weightFiles(const std::string& folder, std::string* error = nullptr);

    const Qwen3Config& config() const { return config_; }

    // Runs `tokens` (at most maxPositions − cache.length() of them, each below
    // the vocabulary size) at the positions after the cache's, appends them to
    // the cache, and writes the last token's vocab logits into `logits`. False,
    // with the cache unchanged, when the tokens are refused, or when
    // `afterLayer` (called with the layers done after each but the last)
    // returns false: the pass then stops there.
    bool forward(KvCache& cache, std::span<const int> tokens, std::vector<float>& logits,
                 std::string* error = nullptr,
                 const std::function<bool(std::size_t layersDone)>& afterLayer = {}) const;

    // Weight bytes one decode step reads (the active experts only).
    std::size_t bytesPerToken() const;
    // Multiply-adds of the weights for one token (the active experts only).
    std::size_t weightMacsPerToken() const;

private:
    Qwen3Model() = default;
    void embed(int token, float* out) const;
    struct Rotation;
    void attention(const Qwen3Layer& layer, std::size_t layerIndex, KvCache& cache, const Rotation& rotation,
                   Matrix& x) const;
    void feedForward(const Qwen3Layer& layer, Matrix& x) const;
    void experts(const Qwen3Layer& layer, Matrix& x) const;

    Qwen3Config config_;
    std::vector<std::shared_ptr<SafeTensorsFile>> files_;
    QuantMatrix embedding_;
    QuantMatrix output_;  // the embedding itself when tied
    FloatBlock finalNorm_;
    std::vector<Qwen3Layer> layers_;
    std::vector<float> ropeInverseFrequencies_;
    // The thread counts of decoding and of reading a prompt, chosen from the
    // passes' times (a model serves one call at a time, but from any thread).
    mutable ThreadChoice decodeThreads_, promptThreads_;
};

}  // namespace orvane
