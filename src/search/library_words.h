#pragma once
// LibraryWords: what the person's own library says about its words, read from
// the store's word index as the library is at the moment of asking: how many
// chunks hold a word (how much it says), and the words that keep it company
// more often than chance (by their normalised pointwise mutual information
// over the chunks): in a library of cycling notes "cycle" keeps company with
// "saddle" and "gears", in one of washing-machine manuals with "rinse". Nothing
// is stored for it, so it is never synced or exported, a file's words count
// from the moment its chunks are written and leave with them, and the same
// library gives the same answers. Its reads are bounded whatever one file
// holds (WordIndexFacet::wordCompany). Runs on the caller's thread through the
// store's queue; holds no state of its own.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvane {

class IndexStore;

class LibraryWords {
public:
    explicit LibraryWords(IndexStore& store) : store_(store) {}

    // Chunks of a word's company read per query word, one of each file: the
    // chunks of one file share its words whatever they mean.
    static constexpr int kSampleChunks = 32;
    static constexpr int kSampledPerFile = 1;
    // A companion must share this many of the sampled chunks (files): one
    // shared file is chance.
    static constexpr int kMinShared = 2;
    // Companions weighed, the most shared content words first: each costs a
    // count of the chunks holding it. Read from among kReadCandidates.
    static constexpr std::size_t kCandidates = 32;
    static constexpr std::size_t kReadCandidates = 256;
    // Query words that bring companions, the rarest first: each costs a
    // sample's reading.
    static constexpr std::size_t kWordsAsked = 1;
    // A word's companions: at most kNeighbours, of an association (NPMI, -1 to
    // 1) at least kMinAssociation.
    static constexpr std::size_t kNeighbours = 3;
    static constexpr float kMinAssociation = 0.4f;
    // Only a word of an idf (ln of chunks over the chunks holding it) at
    // least this brings companions: a word in more than about one chunk in
    // eight keeps company with everything.
    static constexpr float kMinIdf = 2.0f;

    // How many chunks hold each of `words` (as SearchEngine::terms gives them).
    std::vector<std::int64_t> chunkCounts(const std::vector<std::string>& words) const;
    // The words nearest `word` by the company they keep in a library of
    // `chunks` chunks, of which `holding` hold `word`: at most kNeighbours,
    // each with its association, strongest first (ties: in word order).
    // Empty for a word too common, too rare (in fewer than kMinShared chunks)
    // or that nothing keeps company with.
    std::vector<std::pair<std::string, float>> neighbours(const std::string& word, std::int64_t holding,
                                                          std::int64_t chunks) const;

private:
    IndexStore& store_;
};

}  // namespace orvane
