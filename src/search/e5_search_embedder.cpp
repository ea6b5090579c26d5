/*
 * Hands each embedding call to the shared E5Embedder and keeps its id and dimension from
 * construction.
 */
#include "search/e5_search_embedder.h"

#include "ml/e5_embedder.h"

namespace orvane {

// The later initializers read e5_, not the moved-from parameter, so e5_ must stay declared first.
E5SearchEmbedder::E5SearchEmbedder(std::shared_ptr<E5Embedder> e5)
    : e5_(std::move(e5)), id_(e5_->id()), dimension_(static_cast<std::size_t>(e5_->model()->dimension())) {}

std::vector<std::optional<EmbeddingVector>> E5SearchEmbedder::embedDocuments(const std::vector<std::string>& texts) {
    return e5_->embedDocuments(texts);
}

std::optional<EmbeddingVector> E5SearchEmbedder::embedQuery(const std::string& text) {
    return e5_->embedQuery(text);
}

}  // namespace orvane
