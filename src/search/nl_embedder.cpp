#include "search/nl_embedder.h"

#include "base/log.h"
#include "base/text.h"
#include "base/thread_pool.h"
#include "search/search_engine.h"
#include "search/word_vectors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <span>
#include <memory>
#include <thread>

// Calibration. Search keeps a chunk when its score is above 0.12, keeps a file
// found by meaning alone when it reaches 0.45, and adds 0.11 per query term the
// chunk contains. The weights below were chosen on a corpus of twelve short
// documents on unrelated topics (a lease, a rental agreement, baking, astronomy,
// football, income tax, medicine, server set-up, a flood, company revenue, a
// concert, photosynthesis) and nine queries, kept as a test
// (nl_embedder_test.cpp, "Calibration"), and on the known-item retrieval of the
// manual pages (bench/retrieval). Measured scores:
//   unrelated documents, 65 pairs     median 0.04, 95th percentile 0.11, max 0.114
//   a query and a document with its words          0.32 - 0.54 (median 0.49)
//   a query and an unrelated document              max 0.08
//   "terminated the lease early" / "early termination of the lease"   0.89
//   "The invoice is overdue." / "Please pay the overdue invoice."      0.74
//   "ended the rental early" / "terminated the lease early"            0.32
//   the lease document and the rental document (stems shared)          0.43
// A file's later chunk with its file's context (addFileContext; files of two
// unrelated calibration documents, 90 of them, each with 7 queries):
//   a query for the opening or for the chunk itself                  over 0.12
//   a query for neither                       median 0.02, 95th 0.06, max 0.10
//   an unrelated document, 720 triples        median 0.04, 95th 0.11, max 0.14
// So unrelated texts fall under the 0.12 cut, a text sharing a query's words or
// stems passes it, and only close lexical neighbours (same content words in
// other forms and order) reach 0.45. Heavier n-grams (0.35) lift unrelated pairs
// over the cut (max 0.15) for little gain; without the spread over several
// buckets a single collision lifts a pair to 0.16.
//
// With meanings, the words' part keeps 0.3 of a score and the meanings' part
// takes 0.7, and a file found by meaning alone needs 0.15 (a chunk still needs
// the vector index's 0.12). Chosen on bench/retrieval's paraphrase set (46
// notes asked for in other words among 20 more notes and 400 manual pages)
// against the manual pages' known-item set, MRR@10 (recall@10 of the
// paraphrases): meanings' share 0.5: 0.685 (0.20), 0.7: 0.657 (0.44), 0.85:
// 0.599 (0.48 with idf^2); four common directions removed rather than one and
// idf^1.25 rather than idf: 0.650 (0.48). A meaning-only threshold of 0.2
// drops a quarter of the paraphrases found at 0.15, 0.1 finds no more.
// A query apart (stored vectors unchanged), measured the same way: its
// meanings' share 0.8 when WordNet knows all its words (known share^1): 0.645
// (0.48), ^3: 0.647 (0.48), 0.9: 0.635 (0.48); 8 common directions removed
// from it: 0.648 (0.48); with 3 neighbours of each word at 0.6 of their
// similarity: ^3 0.645 (0.50), ^6 0.646 (0.50); neighbours of similarity 0.7
// and over only: 0.644 (0.48). With the neighbours kept in the data file
// (vectors made on two threads): at 0.6 of their similarity 0.644 (0.50),
// 0.4: 0.645 (0.50), 0.3: 0.646 (0.50), 0.2: 0.647 (0.50); at 0.3 and only
// for words of idf 6 and over: 0.647 (0.50, MRR@10 0.266); idf 6 at 0.6:
// 0.647 (0.48).
// The figures above re-embedded the chunks in memory, so the chunks the word
// index adds were scored by their words alone. Over an index made with the
// meanings, as a person's is, the manual pages gave 0.568 (0.631 by words
// alone), their losses mostly to a long page of the same subject whose
// meaning is near every query of it. A query's meanings' share from none,
// with the weight of its words WordNet knows (re-embedded: ^6 0.610, ^12
// 0.615, 0.50 either way), and ranked by its words alone when the candidates
// hold them (SearchEngine::kLiteralPower): 0.631 (0.50), the Python manual
// 0.724 (0.682 before, 0.724 by words alone). A word most candidates hold
// lifting a text less (SearchEngine::termShares), its whole bonus from a
// candidate idf of 3: 0.636 (0.50), Python 0.730; 4: 0.632 (0.52), 0.721;
// 5: 0.627 (0.52), 0.728.

namespace orvane {
namespace {

// A hostile text may be one endless sentence: the work per sentence is bounded.
constexpr std::size_t kMaxSentenceBytes = 16 * 1024;
// Only the first kMaxSentences sentences are used, so segmenting more is waste.
constexpr std::size_t kMaxSegmentedBytes = EmbeddingService::kMaxSentences * kMaxSentenceBytes;
constexpr std::size_t kMinNgram = 3;
constexpr std::size_t kMaxNgram = 4;
// Weights per feature kind, the same for every library so that stored vectors
// stay valid as it grows. A word of eight letters has 15 n-grams, so n-grams
// weigh little each; together they let "sprintf" and "printf" meet where the
// stems do not.
constexpr float kWordWeight = 1.0f;
constexpr float kPairWeight = 0.5f;
constexpr float kNgramWeight = 0.25f;
// The pieces of a mixed-case identifier ("TIFFReadStrip": "tiff", "read",
// "strip") count as words too, a little lighter than the words written apart.
constexpr float kPieceWeight = 0.7f;
// A feature seen c times in a text weighs c^0.6.
constexpr float kCountExponent = 0.6f;
// Collision control: each feature goes to this many buckets, each with its own
// sign and 1/sqrt(count) of its weight. A shared feature still adds its full
// weight to a score, while a chance collision of two unrelated features moves it
// by an eighth as much, and such small moves average out: unrelated texts stay
// near 0 instead of one unlucky bucket lifting them over the cut.
constexpr std::size_t kBucketsPerFeature = 8;
const float kBucketWeight = 1.0f / std::sqrt(static_cast<float>(kBucketsPerFeature));
// Norms at or below this are a text whose features cancelled out.
constexpr float kMinNorm = 1e-6f;

enum class FeatureKind : std::uint8_t { word = 1, pair = 2, ngram = 3 };

// FNV-1a over the kind and the bytes, then a 64-bit finaliser so that the low
// bits (the bucket) and the top bit (the sign) are independent.
std::uint64_t featureHash(FeatureKind kind, std::string_view bytes, std::string_view second = {}) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    const auto mix = [&h](unsigned char c) {
        h ^= c;
        h *= 0x100000001b3ull;
    };
    mix(static_cast<unsigned char>(kind));
    for (char c : bytes) mix(static_cast<unsigned char>(c));
    if (!second.empty()) {
        mix(0);
        for (char c : second) mix(static_cast<unsigned char>(c));
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

// The next bucket of a feature: a 64-bit mix of its previous one.
std::uint64_t nextBucketHash(std::uint64_t h) {
    h += 0x9e3779b97f4a7c15ull;
    h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
    h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
    return h ^ (h >> 31);
}

// The English Snowball stem of a word of ASCII letters ("terminated" and
// "termination" both give "termin"); any other word stays as it is. English
// is the language the stopwords and search terms are in; other words meet
// through their n-grams.
std::string stemOf(std::string_view word) { return englishStem(word); }

// The sentence's words: runs of letters, marks and numbers of the folded text.
// Content words are longer than two characters and not stopwords; numbers stay
// whatever their length. Without `contentOnly` every word counts.
std::vector<std::string_view> wordsOf(std::string_view folded, bool contentOnly) {
    std::vector<std::string_view> words = alphanumericRuns(folded);
    if (!contentOnly) return words;
    std::erase_if(words, [](std::string_view w) {
        return !isAllNumbers(w) && (graphemeCount(w) <= 2 || SearchEngine::stopwords().count(std::string(w)));
    });
    return words;
}

struct Feature {
    std::uint64_t hash;
    float weight;
};

// Whether a mixed-case word splits before text[i] (i > 0).
bool caseChangeAt(std::string_view text, std::size_t i) {
    const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    const bool lowerToUpper = lower(text[i - 1]) && upper(text[i]);
    const bool capitalsEnd = upper(text[i - 1]) && upper(text[i]) && i + 1 < text.size() && lower(text[i + 1]);
    return lowerToUpper || capitalsEnd;
}

// The pieces of an ASCII word written in mixed case: split before an upper-case
// letter that follows a lower-case one, and before the last capital of a run of
// capitals followed by a lower-case letter ("TIFFReadStrip": "TIFF", "Read",
// "Strip"). Empty for a word without such a change inside.
std::vector<std::string_view> casePieces(std::string_view word) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 1; i < word.size(); ++i) {
        if (caseChangeAt(word, i)) {
            pieces.push_back(word.substr(start, i - start));
            start = i;
        }
    }
    if (!pieces.empty()) pieces.push_back(word.substr(start));
    return pieces;
}

// Appends the sentence's features: each content word's stem, the pieces of
// its mixed-case words, the pair of stems of each two neighbouring words (in
// either order: "terminated the lease" and "lease termination" share it), and
// the character n-grams of each word. The features of all sentences are
// pooled: a text has one count per feature, not one per sentence.
void addFeatures(std::string_view sentence, bool contentOnly, std::vector<Feature>& features,
                 std::vector<std::string>* stems) {
    const std::string composed = toNFC(sentence);
    // Most sentences have no mixed-case word: one look at the bytes spares them the split.
    bool mixedCase = false;
    for (std::size_t i = 1; i < composed.size() && !mixedCase; ++i) mixedCase = caseChangeAt(composed, i);
    for (std::string_view run : mixedCase ? alphanumericRuns(composed) : std::vector<std::string_view>{}) {
        for (std::string_view piece : casePieces(run)) {
            const std::string folded = caseFolded(piece);
            if (folded.size() <= 2 || SearchEngine::stopwords().count(folded)) continue;
            features.push_back({featureHash(FeatureKind::word, stemOf(folded)), kPieceWeight});
        }
    }
    const std::string folded = caseFolded(composed);
    const std::vector<std::string_view> words = wordsOf(folded, contentOnly);

    std::string padded;
    std::vector<std::size_t> starts;
    std::string previous;
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string stem = stemOf(words[i]);
        features.push_back({featureHash(FeatureKind::word, stem), kWordWeight});
        if (stems) stems->push_back(stem);
        if (i > 0) {
            const bool swap = previous > stem;
            features.push_back({featureHash(FeatureKind::pair, swap ? stem : previous, swap ? previous : stem), kPairWeight});
        }
        previous = std::move(stem);
        padded.assign("<").append(words[i]).append(">");
        starts.clear();
        for (std::size_t at = 0; at < padded.size();) {
            starts.push_back(at);
            char32_t c = 0;
            at = decodeCodePoint(padded, at, c);
        }
        starts.push_back(padded.size());
        const std::size_t points = starts.size() - 1;
        for (std::size_t n = kMinNgram; n <= kMaxNgram && n <= points; ++n) {
            for (std::size_t b = 0; b + n <= points; ++b) {
                const std::string_view gram(padded.data() + starts[b], starts[b + n] - starts[b]);
                features.push_back({featureHash(FeatureKind::ngram, gram), kNgramWeight});
            }
        }
    }
}

// The unit vector of the features; absent when they cancel out. A feature seen
// c times in the text weighs c^0.6 times its kind's weight: repeats add
// evidence, but slowly, so a chunk that says a word forty times does not
// outweigh one that says it with the query's other words.
std::optional<EmbeddingVector> vectorOf(const std::vector<Feature>& features) {
    // Counted in an open-addressing table twice the size of the list: the
    // features of a long text are many, and sorting them cost more than this.
    struct Slot {
        std::uint64_t hash = 0;
        float weight = 0;
        std::uint32_t count = 0;
    };
    std::size_t size = 16;
    while (size < 2 * features.size()) size *= 2;
    std::vector<Slot> table(size);
    for (const Feature& f : features) {
        // The low bits pick the first bucket; the table is probed from the high ones.
        std::size_t at = static_cast<std::size_t>(f.hash >> 40) & (size - 1);
        while (table[at].count != 0 && table[at].hash != f.hash) at = (at + 1) & (size - 1);
        Slot& slot = table[at];
        slot.hash = f.hash;
        // A word written apart and as a piece of an identifier is one feature with the heavier weight.
        slot.weight = std::max(slot.weight, f.weight);
        ++slot.count;
    }
    EmbeddingVector vector(EmbeddingService::kDimension, 0.0f);
    for (const Slot& slot : table) {
        if (slot.count == 0) continue;
        const float count = static_cast<float>(slot.count);
        const float weight = slot.weight * (slot.count == 1 ? 1.0f : std::pow(count, kCountExponent)) * kBucketWeight;
        std::uint64_t h = slot.hash;
        for (std::size_t b = 0; b < kBucketsPerFeature; ++b) {
            const float sign = (h >> 63) ? -1.0f : 1.0f;
            vector[h % EmbeddingService::kDimension] += sign * weight;
            h = nextBucketHash(h);
        }
    }
    float norm = 0;
    for (float v : vector) norm += v * v;
    norm = std::sqrt(norm);
    if (norm <= kMinNorm) return std::nullopt;
    const float scale = 1.0f / norm;
    for (float& v : vector) v *= scale;
    return vector;
}

// A query's content words (`stems`) bring the words nearest to them in
// meaning as further word features, lighter by their similarity, so that its
// words' part meets texts that use those words ("cycle": "bicycle", "bike").
// A general word's nearest words are seldom its synonyms, so only a word
// specific enough brings them. The lists were found when the data was made.
void addNeighbours(const WordVectors& meanings, std::vector<std::string> stems, std::vector<Feature>& features) {
    std::sort(stems.begin(), stems.end());
    stems.erase(std::unique(stems.begin(), stems.end()), stems.end());
    for (const std::string& stem : stems) {
        if (meanings.weightOf(stem) < EmbeddingService::kNeighbourMinWeight * meanings.largestWeight()) continue;
        for (const auto& [neighbour, similarity] :
             meanings.nearest(stem, EmbeddingService::kQueryNeighbours, EmbeddingService::kNeighbourSimilarity)) {
            if (std::binary_search(stems.begin(), stems.end(), neighbour)) continue;
            features.push_back({featureHash(FeatureKind::word, neighbour), EmbeddingService::kNeighbourWeight * similarity});
        }
    }
}

}  // namespace

std::vector<std::string> EmbeddingService::sentences(std::string_view text, std::size_t limit) {
    std::vector<std::string> out;
    if (limit == 0) return out;
    const std::string_view head = cutAtCodePoint(text, kMaxSegmentedBytes);
    for (const ByteRange& range : sentenceRanges(head)) {
        const std::string_view s = trimmedWhitespace(head.substr(range.first, range.second - range.first));
        if (!s.empty()) out.emplace_back(s);
        if (out.size() >= limit) break;
    }
    if (out.empty()) {
        const std::string_view whole = trimmedWhitespace(head);
        if (!whole.empty()) out.push_back(graphemePrefix(whole, kFallbackChars));
    }
    return out;
}

EmbeddingService::EmbeddingService(std::shared_ptr<const WordVectors> meanings) : meanings_(std::move(meanings)) {}

std::size_t EmbeddingService::dimension() const { return kDimension + (meanings_ ? WordVectors::kDimension : 0); }

std::optional<EmbeddingVector> EmbeddingService::embed(std::string_view text, Role role) const {
    const std::vector<std::string> list = sentences(text, kMaxSentences);
    if (list.empty()) return std::nullopt;
    // Stopwords and short words drown the signal, so they count only for a text
    // that has nothing else ("to be or not to be").
    std::vector<Feature> features;
    std::vector<std::string> stems;
    for (bool contentOnly : {true, false}) {
        for (const std::string& sentence : list) {
            addFeatures(cutAtCodePoint(sentence, kMaxSentenceBytes), contentOnly, features,
                        meanings_ && contentOnly ? &stems : nullptr);
        }
        if (!features.empty()) break;
    }
    if (features.empty()) return std::nullopt;
    if (meanings_ && role == Role::query) addNeighbours(*meanings_, stems, features);
    auto words = vectorOf(features);
    if (!words || !meanings_ || role == Role::literal) return words;
    EmbeddingVector out(dimension(), 0.0f);
    float known = 0;
    const std::vector<float> meaning = meaningOf(std::move(stems), role, known);
    const bool meant = !meaning.empty();
    // A query of words WordNet knows leans further on their meaning.
    const float share = role == Role::query ? kQueryMeaningShare * std::pow(known, kKnownPower) : kMeaningShare;
    const float wordShare = meant ? std::sqrt(1.0f - share) : 1.0f;
    const float meaningPart = meant ? std::sqrt(share) : 0.0f;
    for (std::size_t d = 0; d < kDimension; ++d) out[d] = wordShare * (*words)[d];
    for (std::size_t d = 0; d < meaning.size(); ++d) out[kDimension + d] = meaningPart * meaning[d];
    return out;
}

// A small database fills few dimensions, and past its first few common
// directions lies what its words mean: a query removes more of them than a
// document only where the data has one in kDimensionsPerCommonDirection
// dimensions to spare (the English WordNet fills all 256).
std::size_t EmbeddingService::queryCommonDirectionsRemoved(const WordVectors& meanings) {
    return std::clamp(meanings.filledDimensions() / kDimensionsPerCommonDirection, kCommonDirectionsRemoved,
                      kQueryCommonDirectionsRemoved);
}

// The unit vector of the mean of the stems' meanings, each weighing
// idf^kIdfPower · count^kCountExponent, without the common directions (more of
// them for a query); empty when no stem is known. `known` is told the share of
// the distinct stems' weight WordNet knows, an unknown stem weighing as the
// largest weight.
std::vector<float> EmbeddingService::meaningOf(std::vector<std::string> stems, Role role, float& known) const {
    std::sort(stems.begin(), stems.end());
    std::vector<double> sum(WordVectors::kDimension, 0.0);
    bool any = false;
    float all = 0, found = 0;
    for (std::size_t i = 0; i < stems.size();) {
        std::size_t j = i;
        while (j < stems.size() && stems[j] == stems[i]) ++j;
        const std::span<const float> v = meanings_->vectorOf(stems[i]);
        // A word WordNet does not know weighs as one of its rarest.
        const float weight = v.empty() ? meanings_->largestWeight() : meanings_->weightOf(stems[i]);
        all += weight;
        if (!v.empty()) {
            found += weight;
            const float count = static_cast<float>(j - i);
            const double w = std::pow(meanings_->weightOf(stems[i]), kIdfPower) * (j - i == 1 ? 1.0f : std::pow(count, kCountExponent));
            for (std::size_t d = 0; d < v.size(); ++d) sum[d] += w * v[d];
            any = true;
        }
        i = j;
    }
    known = all > 0 ? found / all : 0.0f;
    if (!any) return {};
    const std::span<const float> common = meanings_->commonDirections();
    const std::size_t removed = role == Role::query ? queryCommonDirectionsRemoved(*meanings_) : kCommonDirectionsRemoved;
    for (std::size_t c = 0; c < removed && c < common.size() / WordVectors::kDimension; ++c) {
        const float* u = common.data() + c * WordVectors::kDimension;
        double along = 0;
        for (std::size_t d = 0; d < sum.size(); ++d) along += sum[d] * u[d];
        for (std::size_t d = 0; d < sum.size(); ++d) sum[d] -= along * u[d];
    }
    double norm = 0;
    for (double v : sum) norm += v * v;
    if (norm <= 1e-12) return {};
    std::vector<float> out(sum.size());
    const double scale = 1.0 / std::sqrt(norm);
    for (std::size_t d = 0; d < sum.size(); ++d) out[d] = static_cast<float>(sum[d] * scale);
    return out;
}

NLEmbedder::NLEmbedder() = default;

NLEmbedder::NLEmbedder(std::shared_ptr<const WordVectors> meanings)
    : featureVersion_(meanings ? std::string("5-") + meanings->version() : std::string(kFeatureVersion)),
      service_(std::move(meanings)) {
    dimension_ = service_.dimension();
}

NLEmbedder::NLEmbedder(std::string featureVersion, std::function<std::shared_ptr<const WordVectors>()> load)
    : featureVersion_(std::move(featureVersion)), load_(std::move(load)) {
    dimension_ = EmbeddingService::kDimension + WordVectors::kDimension;
}

std::shared_ptr<NLEmbedder> NLEmbedder::english() {
    const std::filesystem::path file = WordVectors::englishFile();
    const std::string version = file.empty() ? std::string() : WordVectors::versionOfFile(file);
    if (version.empty()) {
        if (!file.empty()) log("Orvane: the word meanings in ", file.string(), " cannot be read; search goes by words alone");
        return std::make_shared<NLEmbedder>();
    }
    return std::shared_ptr<NLEmbedder>(new NLEmbedder("5-" + version, [file] {
        std::shared_ptr<const WordVectors> vectors = WordVectors::english();
        if (vectors) return vectors;
        // The vectors keep their length, their meanings' part left empty.
        log("Orvane: the word meanings in ", file.string(), " are damaged; search goes by words alone");
        return std::make_shared<const WordVectors>();
    }));
}

const EmbeddingService& NLEmbedder::service() const {
    if (load_) std::call_once(loaded_, [this] { service_ = EmbeddingService(load_()); });
    return service_;
}

std::optional<float> NLEmbedder::meaningOnlyThreshold() const {
    if (!knowsMeanings()) return std::nullopt;
    return kMeaningsThreshold;
}

float NLEmbedder::queryReach(const EmbeddingVector& query) const {
    if (!knowsMeanings() || query.size() != dimension_) return 1.0f;
    float words = 0, meaning = 0;
    for (std::size_t d = 0; d < query.size(); ++d) {
        (d < EmbeddingService::kDimension ? words : meaning) += query[d] * query[d];
    }
    return std::min(1.0f, std::sqrt(words * (1 - EmbeddingService::kMeaningShare)) +
                              std::sqrt(meaning * EmbeddingService::kMeaningShare));
}

std::size_t NLEmbedder::workerCount(std::size_t texts, std::size_t processors) {
    if (processors < 2) return 1;
    return std::max<std::size_t>(1, std::min(texts, processors - 1));
}

std::vector<std::optional<EmbeddingVector>> NLEmbedder::embedDocuments(const std::vector<std::string>& texts) {
    std::vector<std::optional<EmbeddingVector>> results(texts.size());
    if (texts.empty()) return results;
    const EmbeddingService& service = this->service();
    // Read once: asking costs the kernel a file read each time.
    static const std::size_t processors = std::thread::hardware_concurrency();
    const std::size_t workers = workerCount(texts.size(), processors);
    if (workers == 1) {
        for (std::size_t i = 0; i < texts.size(); ++i) results[i] = service.embed(texts[i]);
        return results;
    }
    // Each worker writes only its own elements, so no lock is needed. The
    // workers run on the process's pool, whose threads outlive the call.
    ThreadPool::shared().parallelFor(workers, [&](std::size_t w) {
        for (std::size_t i = w; i < texts.size(); i += workers) results[i] = service.embed(texts[i]);
    });
    return results;
}

std::optional<EmbeddingVector> NLEmbedder::embedQuery(const std::string& text) {
    return service().embed(text, EmbeddingService::Role::query);
}

std::optional<EmbeddingVector> NLEmbedder::embedQueryWords(const std::string& text) {
    if (!knowsMeanings()) return std::nullopt;
    return service().embed(text, EmbeddingService::Role::literal);
}

void NLEmbedder::addFileContext(std::vector<std::optional<EmbeddingVector>>& chunkVectors) const {
    const auto first = std::find_if(chunkVectors.begin(), chunkVectors.end(), [](const auto& v) { return v.has_value(); });
    if (first == chunkVectors.end()) return;
    const EmbeddingVector& opening = **first;
    for (auto it = std::next(first); it != chunkVectors.end(); ++it) {
        if (!*it || (*it)->size() != opening.size()) continue;
        EmbeddingVector& v = **it;
        float norm = 0;
        for (std::size_t d = 0; d < v.size(); ++d) {
            v[d] += kFileContextWeight * opening[d];
            norm += v[d] * v[d];
        }
        // Two unit vectors, one of them weighted 1.5: the sum is at least 0.5 long.
        const float scale = 1.0f / std::sqrt(norm);
        for (float& x : v) x *= scale;
    }
}

}  // namespace orvane
