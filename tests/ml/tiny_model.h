#pragma once
// A tiny XLM-R-shaped model in the real file layout, generated for the tests:
// config.json, model.safetensors with seeded random weights, a SentencePiece
// model trained on a small text, and 1_Pooling/config.json. It also carries a
// plain-loop reference forward pass, written independently of the runtime, to
// check the runtime's vectors against.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orvane::testing {

struct TinyModel {
    int hidden = 16;
    int heads = 4;
    int layers = 2;
    int intermediate = 32;
    int maxPositions = 514;
    int vocab = 0;  // set from the trained tokenizer
    float eps = 1e-5f;
    std::map<std::string, std::vector<float>> weights;
    std::string tokenizerModel;  // serialized SentencePiece model

    // Trains the tokenizer, draws the weights and writes the files into
    // `folder`, in the shape (hidden, heads, intermediate) of `shape`.
    static TinyModel create(const std::string& folder, std::uint32_t seed, const TinyModel& shape);
    static TinyModel create(const std::string& folder, std::uint32_t seed = 7);

    // Token ids as XLM-R numbers them, by the test's own mapping over SentencePiece.
    std::vector<int> referenceTokens(const std::string& text) const;

    // Mean-pooled, normalised vectors of a padded batch, computed in double
    // precision with an additive attention mask, the way the model was defined.
    std::vector<std::vector<double>> referenceEmbed(const std::vector<std::vector<int>>& batch) const;
};

// The weights of every tensor the encoder reads, by name.
std::vector<std::string> tensorNames(int layers);

}  // namespace orvane::testing
