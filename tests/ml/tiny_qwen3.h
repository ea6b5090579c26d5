#pragma once
// Tiny Qwen3 models, dense and mixture-of-experts, in the real MLX snapshot
// layout: config.json, weights in two shards named by
// model.safetensors.index.json (or one model.safetensors), linear layers and
// embeddings quantised by the runtime's own quantiser. The fixture keeps the
// stored tensors and carries a plain-loop double-precision reference forward
// pass written apart from the runtime: it decodes the packed words itself.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orvane::testing {

struct TinyQwen3Options {
    bool mixtureOfExperts = false;
    int bits = 4;          // 0: plain float weights
    int groupSize = 64;
    bool sharded = true;
    bool tiedEmbeddings = false;
    std::uint32_t seed = 11;
    int vocab = 96;
    int maxPositions = 64;
    // When not empty, the model forgets its context: the layers add nothing to
    // the embedding, and the output head makes successors[t] by far the most
    // likely token after t (each successor follows one token only).
    std::map<int, int> successors;
};

struct TinyQwen3 {
    TinyQwen3Options options;
    int vocab = 96;
    int hidden = 64;
    int layers = 2;
    int heads = 4;
    int kvHeads = 2;
    int headDim = 32;
    int intermediate = 128;
    int experts = 8;
    int expertsPerToken = 2;
    int expertIntermediate = 64;
    double eps = 1e-6;
    double ropeTheta = 10000.0;

    // A stored tensor: floats (norms, plain weights) or a quantised weight.
    struct Stored {
        std::vector<std::int64_t> shape;  // logical shape (rows, cols), experts first when stacked
        std::vector<float> values;        // plain
        std::vector<std::uint32_t> words;  // quantised
        std::vector<float> scales, biases;
        int bits = 0;
        int groupSize = 0;
    };
    std::map<std::string, Stored> tensors;  // by module name ("…q_proj") or tensor name ("…norm.weight")

    static TinyQwen3 create(const std::string& folder, const TinyQwen3Options& options = {});
    std::string configJson() const;

    // Next-token logits of every position of `tokens`, in double precision.
    std::vector<std::vector<double>> referenceLogits(const std::vector<int>& tokens) const;

private:
    std::vector<double> matrix(const std::string& module, std::size_t expert = 0) const;  // dequantised rows × cols
    bool sparse(int layer) const { return options.mixtureOfExperts && layer != 1; }
};

// Runs the quantised products on one kernel set while it lives ("portable":
// plain float arithmetic, which the double-precision reference can be held to
// tightly; "avx2": int8 codes of the activations, a few tenths of a percent
// off). `available` is false when this processor lacks the set.
class KernelChoice {
public:
    explicit KernelChoice(const char* name);
    ~KernelChoice();
    KernelChoice(const KernelChoice&) = delete;
    KernelChoice& operator=(const KernelChoice&) = delete;
    bool available = false;

private:
    std::string previous_;
};

// A small tokenizer.json: the 256 byte tokens (ids 0 to 255), the merges
// "a b" (257), "a a" (256), "aa b" (258) and "Ġ a" (259), and the added tokens
// <|im_start|> (300), <|im_end|> (301) and the plain <think> (302).
std::string smallTokenizerJson();

}  // namespace orvane::testing
