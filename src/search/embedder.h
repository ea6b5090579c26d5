#pragma once
// Embedder: turns text into meaning vectors, and ActiveEmbedder: the one shared
// holder of the embedder in use.
//
// Contract for every implementation:
// - A vector has the embedder's fixed dimension and unit Euclidean length, so the
//   dot product of two vectors of the same embedder is their cosine similarity.
//   Vectors of different embedders (different ids) are never comparable.
// - embedDocuments returns exactly one element per input text, in input order; an
//   element is absent when that text gives no vector, without affecting the others.
// - Both calls block until the vectors exist and may be called from several
//   threads at once. Callers run them on background queues.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

using EmbeddingVector = std::vector<float>;

class Embedder {
public:
    virtual ~Embedder() = default;

    // Stable identifier of the embedder and of its vector space ("nl", "e5-small-v1").
    // The index records it under the meta key "activeEmbedder".
    virtual const std::string& id() const = 0;
    // Whether the embedder can embed now.
    virtual bool isReady() const = 0;
    // Length of every vector it returns.
    virtual std::size_t dimension() const = 0;

    // Texts to be stored: chunks, transcripts, summaries.
    virtual std::vector<std::optional<EmbeddingVector>> embedDocuments(const std::vector<std::string>& texts) = 0;
    // One search or question text.
    virtual std::optional<EmbeddingVector> embedQuery(const std::string& text) = 0;

    // A search text's vector by its words alone, for an embedder whose vectors
    // begin with a part for the words a text uses, before one for what they
    // mean: a unit vector as long as that part, compared with the first as many
    // coordinates of a stored vector as a cosine (VectorIndex::scoresOf).
    // Absent for an embedder without such a part (the default) or a text
    // without words.
    virtual std::optional<EmbeddingVector> embedQueryWords(const std::string& text) {
        (void)text;
        return std::nullopt;
    }

    // Lets the vectors of one file's chunks inform each other, in place: they are
    // what embedDocuments returned for the file's chunk texts, in the file's
    // chunk order (absent elements stay absent, the others stay unit vectors).
    // Every path that stores chunk vectors (indexing, transcripts, re-embedding)
    // calls it once per file with all of the file's chunks, so a file gets the
    // same vectors whichever path embedded it. Search takes each file's best
    // chunk while a query often describes the whole file. The default changes
    // nothing.
    virtual void addFileContext(std::vector<std::optional<EmbeddingVector>>& chunkVectors) const { (void)chunkVectors; }

    // The score a file found by meaning alone, sharing no word with the query,
    // must reach in search, for an embedder whose scores call for their own;
    // absent: search's (SearchEngine::kMeaningThreshold).
    virtual std::optional<float> meaningOnlyThreshold() const { return std::nullopt; }
    // The largest score `query` can reach against a stored vector: 1, but for
    // an embedder whose stored vectors give each of their parts a fixed share
    // of their length, where a query that leans on one part alone reaches
    // only that part's length (a query of words WordNet does not know, against
    // vectors that are half what their words mean). The search's score cut
    // applies at that share of it.
    virtual float queryReach(const EmbeddingVector& query) const {
        (void)query;
        return 1.0f;
    }

    struct DocumentVectors {
        std::vector<std::optional<EmbeddingVector>> vectors;  // as embedDocuments returns them
        // Some texts got no vector because the embedder gave up waiting, not
        // because they have none: embedding them again later may succeed.
        bool timedOut = false;
    };
    // embedDocuments that tells a time-out apart from texts without a vector.
    // Embedders that bound their batches by time override it; the others never time out.
    virtual DocumentVectors embedDocumentsReportingTimeouts(const std::vector<std::string>& texts) {
        return {embedDocuments(texts), false};
    }
};

// Swapping the embedder replaces the holder's content, never the holder, so every
// service that was handed the holder sees the swap. The lock guards the reference
// only: callers embed outside it, so a swap never waits for a long embedding, and
// a caller that read the old embedder finishes with it.
class ActiveEmbedder {
public:
    // `first` must not be null.
    explicit ActiveEmbedder(std::shared_ptr<Embedder> first) : current_(std::move(first)) {}
    ActiveEmbedder(const ActiveEmbedder&) = delete;
    ActiveEmbedder& operator=(const ActiveEmbedder&) = delete;

    std::shared_ptr<Embedder> current() const {
        std::lock_guard<std::mutex> hold(lock_);
        return current_;
    }
    // A null embedder is ignored: the holder always holds one.
    void replace(std::shared_ptr<Embedder> next) {
        if (!next) return;
        std::lock_guard<std::mutex> hold(lock_);
        current_ = std::move(next);
    }

private:
    mutable std::mutex lock_;
    std::shared_ptr<Embedder> current_;
};

}  // namespace orvane
