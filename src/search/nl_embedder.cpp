#include "search/nl_embedder.h"

#include "base/text.h"
#include "search/search_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <thread>

// Calibration. Search keeps a chunk when its score is above 0.12, keeps a file
// found by meaning alone when it reaches 0.45, and adds 0.11 per query term the
// chunk contains. The weights below were chosen on a corpus of twelve short
// documents on unrelated topics (a lease, a rental agreement, baking, astronomy,
// football, income tax, medicine, server set-up, a flood, company revenue, a
// concert, photosynthesis) and ten queries; the corpus is kept as a test
// (nl_embedder_test.cpp, "Calibration"). Measured scores:
//   unrelated documents, 65 pairs     median 0.03, 95th percentile 0.11, max 0.114
//   a query and a document with its words          0.23 - 0.58 (median 0.41)
//   a query and an unrelated document              max 0.13, nearly all below 0.10
//   "terminated the lease early" / "early termination of the lease"   0.67
//   "The invoice is overdue." / "Please pay the overdue invoice."      0.66
//   "ended the rental early" / "terminated the lease early"            0.35
//   the lease document and the rental document (stems shared)          0.25
// So unrelated texts fall under the 0.12 cut, a text sharing a query's words or
// stems passes it, and only close lexical neighbours (same content words in
// other forms and order) reach 0.45. Heavier n-grams raise the stem matches but
// lift unrelated pairs over the cut (0.35: max 0.126); lighter ones lose stems.

namespace orvane {
namespace {

// A hostile text may be one endless sentence: the work per sentence is bounded.
constexpr std::size_t kMaxSentenceBytes = 16 * 1024;
// Only the first kMaxSentences sentences are used, so segmenting more is waste.
constexpr std::size_t kMaxSegmentedBytes = EmbeddingService::kMaxSentences * kMaxSentenceBytes;
constexpr std::size_t kMinNgram = 3;
constexpr std::size_t kMaxNgram = 5;
// Weights per feature kind. A word of eight letters has 21 n-grams, so n-grams
// weigh little each; together they still carry about as much as the words,
// which lets "terminated" and "termination" meet.
constexpr float kWordWeight = 1.0f;
constexpr float kBigramWeight = 0.8f;
constexpr float kNgramWeight = 0.25f;
// Norms at or below this are a text whose features cancelled out.
constexpr float kMinNorm = 1e-6f;

enum class FeatureKind : std::uint8_t { word = 1, bigram = 2, ngram = 3 };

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

// Adds the sentence's features to `sum` as one unit vector; false when it has none.
bool addSentence(std::string_view sentence, bool contentOnly, std::vector<float>& sum) {
    const std::string folded = caseFolded(toNFC(sentence));
    const std::vector<std::string_view> words = wordsOf(folded, contentOnly);
    if (words.empty()) return false;

    std::vector<Feature> features;
    std::string padded;
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < words.size(); ++i) {
        features.push_back({featureHash(FeatureKind::word, words[i]), kWordWeight});
        if (i > 0) features.push_back({featureHash(FeatureKind::bigram, words[i - 1], words[i]), kBigramWeight});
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

    // A feature seen c times weighs 1 + ln c: repeats add evidence, but slowly.
    std::sort(features.begin(), features.end(), [](const Feature& a, const Feature& b) { return a.hash < b.hash; });
    std::vector<float> vector(EmbeddingService::kDimension, 0.0f);
    for (std::size_t i = 0; i < features.size();) {
        std::size_t j = i;
        while (j < features.size() && features[j].hash == features[i].hash) ++j;
        const float weight = features[i].weight * (1.0f + std::log(static_cast<float>(j - i)));
        const std::uint64_t h = features[i].hash;
        const float sign = (h >> 63) ? -1.0f : 1.0f;
        vector[h % EmbeddingService::kDimension] += sign * weight;
        i = j;
    }
    float norm = 0;
    for (float v : vector) norm += v * v;
    norm = std::sqrt(norm);
    if (norm <= kMinNorm) return false;
    for (std::size_t d = 0; d < vector.size(); ++d) sum[d] += vector[d] / norm;
    return true;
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

std::optional<EmbeddingVector> EmbeddingService::embed(std::string_view text) const {
    const std::vector<std::string> list = sentences(text, kMaxSentences);
    if (list.empty()) return std::nullopt;
    EmbeddingVector sum(kDimension, 0.0f);
    // Stopwords and short words drown the signal, so they count only for a text
    // that has nothing else ("to be or not to be").
    for (bool contentOnly : {true, false}) {
        std::size_t counted = 0;
        for (const std::string& sentence : list) {
            if (addSentence(cutAtCodePoint(sentence, kMaxSentenceBytes), contentOnly, sum)) ++counted;
        }
        if (counted > 0) break;
    }
    float norm = 0;
    for (float v : sum) norm += v * v;
    norm = std::sqrt(norm);
    if (norm <= kMinNorm) return std::nullopt;
    const float scale = 1.0f / norm;
    for (float& v : sum) v *= scale;
    return sum;
}

NLEmbedder::NLEmbedder() = default;

std::size_t NLEmbedder::workerCount(std::size_t texts, std::size_t processors) {
    if (processors < 2) return 1;
    return std::max<std::size_t>(1, std::min(texts, processors - 1));
}

std::vector<std::optional<EmbeddingVector>> NLEmbedder::embedDocuments(const std::vector<std::string>& texts) {
    std::vector<std::optional<EmbeddingVector>> results(texts.size());
    if (texts.empty()) return results;
    const std::size_t workers = workerCount(texts.size(), std::thread::hardware_concurrency());
    if (workers == 1) {
        for (std::size_t i = 0; i < texts.size(); ++i) results[i] = service_.embed(texts[i]);
        return results;
    }
    // Each worker writes only its own elements, so no lock is needed. A worker
    // whose thread cannot be started runs on the calling thread instead.
    const auto work = [&](std::size_t w) {
        for (std::size_t i = w; i < texts.size(); i += workers) results[i] = service_.embed(texts[i]);
    };
    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) {
        try {
            threads.emplace_back(work, w);
        } catch (const std::system_error&) {
            work(w);
        }
    }
    for (std::thread& t : threads) t.join();
    return results;
}

std::optional<EmbeddingVector> NLEmbedder::embedQuery(const std::string& text) { return service_.embed(text); }

}  // namespace orvane
