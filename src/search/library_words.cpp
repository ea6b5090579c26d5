/*
 * Scores the words that share chunks with a given word by how far their sharing exceeds chance.
 * Cut-offs on the caller's counts come first, so a word too rare or too common costs no store
 * read. One read then samples the word's company, and a second counts the surviving companions
 * across the library. Both passes lean on the store and keep nothing between calls.
 */
#include "search/library_words.h"

#include "base/text.h"
#include "search/search_engine.h"
#include "store/index_store.h"
#include "store/index_store_words.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace orvane {

std::vector<std::int64_t> LibraryWords::chunkCounts(const std::vector<std::string>& words) const {
    return store_.wordIndexFacet().wordChunkCounts(words);
}

std::vector<std::pair<std::string, float>> LibraryWords::neighbours(const std::string& word, std::int64_t holding,
                                                                    std::int64_t chunks) const {
    std::vector<std::pair<std::string, float>> out;
    // From here on chunks > holding >= 2, so no later division or logarithm of these counts meets
    // zero.
    if (holding < kMinShared || chunks <= holding) return out;
    // Of 1000 chunks, a word in 135 passes (ln 7.41 = 2.003) and one in 136 does not (1.995).
    if (std::log(static_cast<double>(chunks) / static_cast<double>(holding)) < kMinIdf) return out;
    const WordIndexFacet::WordCompany company =
        store_.wordIndexFacet().wordCompany(word, kSampleChunks, kSampledPerFile, kMinShared, kReadCandidates);
    if (company.sampled < kMinShared || company.words.empty()) return out;
    std::unordered_map<std::string, std::int64_t> shared(company.words.begin(), company.words.end());
    std::vector<std::string> companions;
    companions.reserve(company.words.size());
    for (const auto& [companion, shared] : company.words) {
        // Stopwords, short words and numbers say nothing of a word's meaning.
        if (graphemeCount(companion) > 2 && !isAllNumbers(companion) && !SearchEngine::stopwords().count(companion)) {
            companions.push_back(companion);
        }
        if (companions.size() == kCandidates) break;
    }
    // Parallel to companions: counts[i] belongs to companions[i].
    const std::vector<std::int64_t> counts = chunkCounts(companions);
    // p(v | w) from the sample, p(v) and p(w) from the whole library:
    // pmi = ln(p(v | w) / p(v)), normalised by -ln p(v, w) to lie in [-1, 1].
    const double n = static_cast<double>(chunks);
    const double pWord = static_cast<double>(holding) / n;
    for (std::size_t i = 0; i < companions.size(); ++i) {
        if (counts[i] < kMinShared) continue;
        const double given = static_cast<double>(shared.at(companions[i])) / static_cast<double>(company.sampled);
        const double pCompanion = static_cast<double>(counts[i]) / n;
        // The sampled share is an estimate, so the product is capped: two words cannot meet in
        // more chunks than either one fills.
        const double joint = std::min(given * pWord, std::min(pWord, pCompanion));
        if (joint <= 0 || joint >= 1) continue;
        // With 1000 chunks, 10 holding the word, 5 of 10 sampled shared and 20 holding the
        // companion: ln(0.5 / 0.02) / -ln(0.005) = 0.61, kept.
        const double association = std::log(given / pCompanion) / -std::log(joint);
        if (association >= kMinAssociation) out.emplace_back(companions[i], static_cast<float>(std::min(association, 1.0)));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    if (out.size() > kNeighbours) out.resize(kNeighbours);
    return out;
}

}  // namespace orvane
