#pragma once
// E5SearchEmbedder: the loaded multilingual E5 model as the search layer's
// Embedder (id "e5-small-v1"). The model runtime knows nothing of search; this
// adapter only forwards, so the prefixes, batching, compute gate and bounded
// waits are those of E5Embedder.

#include "search/embedder.h"

#include <memory>

namespace orvane {

class E5Embedder;

class E5SearchEmbedder final : public Embedder {
public:
    // `e5` must not be null.
    explicit E5SearchEmbedder(std::shared_ptr<E5Embedder> e5);

    const std::string& id() const override { return id_; }
    // An E5 embedder exists only once its model is loaded.
    bool isReady() const override { return true; }
    std::size_t dimension() const override { return dimension_; }

    // "passage: " texts, in batches of 16 under the compute gate; a batch that
    // timed out or failed gives absent entries for its texts only.
    std::vector<std::optional<EmbeddingVector>> embedDocuments(const std::vector<std::string>& texts) override;
    // The "query: " text.
    std::optional<EmbeddingVector> embedQuery(const std::string& text) override;

private:
    std::shared_ptr<E5Embedder> e5_;
    std::string id_;
    std::size_t dimension_;
};

}  // namespace orvane
