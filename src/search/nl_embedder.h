#pragma once
// NLEmbedder: the built-in sentence embedder (id "nl"), always ready, with no
// model to download. A text's vector has two parts. The words' part is the
// signed feature-hashed, normalised sum of the features of its sentences: the
// stems of its content words and of the pieces of its mixed-case identifiers,
// the unordered stem pairs of neighbouring words and the words' character
// n-grams, each with a sublinear count over the whole text: it finds texts
// that share words, word stems and word pairs. The meanings' part, when the
// embedder is given WordVectors (the English WordNet), is the weighted mean of
// its content words' meaning vectors without their common directions: it finds
// English texts in other words ("thief took my cycle", "my bicycle was
// stolen"). Words of other languages, and words WordNet does not know, meet
// through the words' part alone. A query leans further on meaning than a
// document and brings its words' nearest neighbours in meaning into its words'
// part (EmbeddingService::kQueryMeaningShare). A file's later chunks lean
// towards its first one (addFileContext).

#include "search/embedder.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class WordVectors;

// The embedding of one text. Stateless and thread-safe; the benchmark embedders
// use it directly.
class EmbeddingService {
public:
    // Without meanings, words alone.
    explicit EmbeddingService(std::shared_ptr<const WordVectors> meanings = nullptr);

    // The words' part of a vector; the meanings' part follows it.
    static constexpr std::size_t kDimension = 512;
    // At most this many sentences of a text are embedded.
    static constexpr std::size_t kMaxSentences = 48;
    // A text without sentence boundaries contributes at most this many characters.
    static constexpr std::size_t kFallbackChars = 1000;

    std::size_t dimension() const;
    // A query's words are joined by the words nearest to them in meaning; a
    // document's are its own. A query's literal vector is its words' part
    // alone, of its own words, kDimension long (Embedder::embedQueryWords).
    enum class Role : std::uint8_t { document, query, literal };
    // Absent for a text without words or when the sentence vectors cancel out.
    std::optional<EmbeddingVector> embed(std::string_view text, Role role = Role::document) const;

    // The text's sentences, trimmed of white space, empty ones left out, at most
    // `limit`; when there is none, the trimmed text cut to kFallbackChars.
    static std::vector<std::string> sentences(std::string_view text, std::size_t limit);

    // The meanings' share of a vector's squared length (of a score).
    static constexpr float kMeaningShare = 0.7f;
    // A text's meaning is compared without this many of the common directions
    // (WordVectors::commonDirections).
    static constexpr std::size_t kCommonDirectionsRemoved = 4;
    // A word's meaning weighs its idf (WordVectors::weightOf) to this power.
    static constexpr float kIdfPower = 1.25f;
    // A query's vector differs from a document's in three ways; stored
    // vectors are documents', so these change no stored vector. Its meanings'
    // share rises from none to kQueryMeaningShare with the share of its words'
    // weight WordNet knows, each word weighing weightOf and one WordNet does
    // not know the largest weight (to the power kKnownPower): a query with a
    // word WordNet does not know, often a name of the trade ("MXF", "8859"),
    // goes by its words, which its meaning would leave out; its meaning is compared without kQueryCommonDirectionsRemoved
    // common directions; and each of its words specific enough
    // (kNeighbourMinWeight) brings its kQueryNeighbours nearest words in
    // meaning (of a similarity at least kNeighbourSimilarity) into its words'
    // part, at kNeighbourWeight times their similarity.
    static constexpr float kQueryMeaningShare = 0.8f;
    static constexpr float kKnownPower = 12.0f;
    static constexpr std::size_t kQueryCommonDirectionsRemoved = 8;
    static constexpr std::size_t kDimensionsPerCommonDirection = 32;
    // kQueryCommonDirectionsRemoved, or fewer (never below the documents')
    // for data that fills few dimensions.
    static std::size_t queryCommonDirectionsRemoved(const WordVectors& meanings);
    static constexpr std::size_t kQueryNeighbours = 3;
    static constexpr float kNeighbourSimilarity = 0.6f;
    static constexpr float kNeighbourWeight = 0.3f;
    // Only a word of at least this share of the largest weight
    // (WordVectors::weightOf, log n for n synsets: in at most √n of them, 343
    // of WordNet's 117,659) brings its neighbours.
    static constexpr float kNeighbourMinWeight = 0.5f;

private:
    std::vector<float> meaningOf(std::vector<std::string> stems, Role role, float& known) const;
    std::shared_ptr<const WordVectors> meanings_;
};

class NLEmbedder final : public Embedder {
public:
    NLEmbedder();
    // Words and what they mean, from `meanings` (null: words alone).
    explicit NLEmbedder(std::shared_ptr<const WordVectors> meanings);
    // The application's embedder: words and the meanings of the English
    // WordNet made when the program was built (WordVectors::english()), read
    // on the first embedding, so that making the embedder costs nothing; words
    // alone when the program was built without WordNet.
    static std::shared_ptr<NLEmbedder> english();

    const std::string& id() const override { return id_; }
    bool isReady() const override { return true; }
    std::size_t dimension() const override { return dimension_; }

    // Names the features the vectors are made of; stored under the index's
    // "nlFeatureVersion" meta value. A change of features changes it, and the
    // stored vectors of an older version are embedded again (EmbedderUpgrade).
    static constexpr const char* kFeatureVersion = "4";
    const std::string& featureVersion() const { return featureVersion_; }
    // Whether the vectors carry what words mean, not only the words.
    bool knowsMeanings() const { return dimension_ > EmbeddingService::kDimension; }
    std::optional<float> meaningOnlyThreshold() const override;
    // With meanings, the query's words' part times a document's
    // (sqrt(1 - kMeaningShare)) plus its meaning part times a document's.
    float queryReach(const EmbeddingVector& query) const override;
    // A file found by meaning alone must reach this score when the embedder
    // knows meanings (see nl_embedder.cpp's calibration).
    static constexpr float kMeaningsThreshold = 0.15f;

    // Spreads the texts over all but one processor, strided (text i goes to
    // worker i mod workers), so long and short texts mix on every worker.
    std::vector<std::optional<EmbeddingVector>> embedDocuments(const std::vector<std::string>& texts) override;
    std::optional<EmbeddingVector> embedQuery(const std::string& text) override;
    // With meanings, the query's words' part alone, of its own words (no
    // neighbours); absent without them.
    std::optional<EmbeddingVector> embedQueryWords(const std::string& text) override;
    // Every chunk after the file's first (the first with a vector) leans towards
    // that first one: it becomes the unit vector of itself plus
    // kFileContextWeight times the first. A file's opening (its title, its
    // abstract, a manual page's name and synopsis) tells what the whole file is
    // about. The first chunk, and so a file of one chunk, keeps its own vector.
    void addFileContext(std::vector<std::optional<EmbeddingVector>>& chunkVectors) const override;
    // Known-item retrieval of the manual pages (bench/retrieval), MRR@10: 0.565
    // without context, 0.618 at 1.0, 0.635 at 1.5, 0.648 at 2.5. Heavier, a
    // chunk's own words count for ever less against its opening's; the sum of
    // all chunks as the context, rather than the first, gave 0.597 at 1.5.
    static constexpr float kFileContextWeight = 1.5f;

    // Workers for `texts` texts on a machine with `processors` active processors.
    static std::size_t workerCount(std::size_t texts, std::size_t processors);

private:
    NLEmbedder(std::string featureVersion, std::function<std::shared_ptr<const WordVectors>()> load);
    const EmbeddingService& service() const;

    const std::string id_ = "nl";
    std::string featureVersion_ = kFeatureVersion;
    std::size_t dimension_ = EmbeddingService::kDimension;
    // The meanings, read once, on the first embedding, when load_ is set.
    std::function<std::shared_ptr<const WordVectors>()> load_;
    mutable std::once_flag loaded_;
    mutable EmbeddingService service_;
};

}  // namespace orvane
