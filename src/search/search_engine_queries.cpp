// SearchEngine's queue-bound work: search, passage retrieval and the summary
// digest. Scores are 32-bit floats throughout, so that thresholds such as the
// word-only score (0.18f + 0.11f, one step above the float nearest 0.29) sort
// against meaning scores exactly as intended.

#include "base/settings_keys.h"
#include "search/search_engine.h"

#include "base/key_value_store.h"
#include "base/log.h"
#include "base/serial_queue.h"
#include "base/text.h"
#include "search/embedder.h"
#include "search/vector_index.h"
#include "store/index_store.h"
#include "store/index_store_chunks.h"
#include "store/index_store_files.h"
#include "store/index_store_search.h"
#include "store/index_store_summaries.h"
#include "store/index_store_words.h"
#include "store/vector_blob.h"
#include "store/word_index.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace orvane {
namespace {

// Meta key under which the store names the embedder that made its vectors; isEmbedderReady
// compares that value with the live embedder's id.
constexpr std::string_view kActiveEmbedderKey = "activeEmbedder";
// Characters a digest line costs beyond its name and summary (the separators
// the answering prompt puts around them).
constexpr int kDigestLineOverhead = 4;
// Texts shorter than this (after trimming) are not searched.
constexpr std::size_t kMinQueryChars = 2;

// Hash sets iterate in no fixed order, so the ids are sorted to give the store the same list for
// the same restriction.
std::vector<std::int64_t> sortedIds(const SearchEngine::FileIdSet& ids) {
    std::vector<std::int64_t> out(ids.begin(), ids.end());
    std::sort(out.begin(), out.end());
    return out;
}

// Keeps "no restriction" apart from "restricted to nothing": an absent set stays absent, while an
// empty set becomes an empty list, which must not be widened to the whole library.
std::optional<std::vector<std::int64_t>> sortedIds(const std::optional<SearchEngine::FileIdSet>& ids) {
    if (!ids) return std::nullopt;
    return sortedIds(*ids);
}

// The meaning score of a stored vector against the query's: 0 when their
// lengths differ.
float meaningScore(const std::vector<float>& query, const std::vector<float>& stored) {
    // A plain dot product, so it equals the cosine only for vectors of unit length. The length
    // test comes first because the loop below indexes both vectors by one counter.
    if (stored.size() != query.size()) return 0;
    float score = 0;
    for (std::size_t i = 0; i < stored.size(); ++i) score += stored[i] * query[i];
    return score;
}

float meaningScore(const std::vector<float>& query, std::span<const std::uint8_t> blob) {
    // The dimension is compared before the blob is decoded, so a vector of another length costs no
    // conversion.
    if (vectorBlobDimension(blob) != query.size()) return 0;
    return meaningScore(query, floatsFromBlob(blob));
}

// The cosine of a stored vector's first coordinates, as many as `part` has,
// with `part`; 0 when the vector is shorter or 0 there.
float partScore(const std::vector<float>& part, const std::vector<float>& stored) {
    // `part` covers a leading stretch of the stored vector, so a longer stored vector is expected
    // here, unlike in meaningScore, where lengths must be equal.
    if (stored.size() < part.size()) return 0;
    float dot = 0, norm = 0;
    for (std::size_t i = 0; i < part.size(); ++i) {
        dot += stored[i] * part[i];
        norm += stored[i] * stored[i];
    }
    // Just the stored side is divided by its length over these coordinates; the result is a cosine
    // when `part` itself has unit length. The test on `norm` prevents a division by zero for a
    // chunk with nothing in this stretch.
    return norm > 0 ? dot / std::sqrt(norm) : 0.0f;
}

// The score cut for a query: the index's, at the share of a stored vector the
// query can reach.
float scoreCut(const Embedder& embedder, const std::vector<float>& query) {
    // A query that can reach only part of a stored vector gets lower scores throughout, so the cut
    // shrinks in proportion: at a reach of 0.5 it is half of kScoreCut.
    return VectorIndex::kScoreCut * embedder.queryReach(query);
}

// A chunk the word road read from the store: its hit, scored by meaning, and
// the score of its words' part when the query has one.
VectorIndex::Hit wordRoadHit(WordCandidateRow& row, const std::vector<float>& query,
                             const std::optional<std::vector<float>>& literalVector,
                             std::unordered_map<std::int64_t, float>& knownWords) {
    // Decoded once for both scores. The hit gets no index row, so rankByWords has to find the
    // chunk in `knownWords` instead of asking the index. The row's path is moved out, and callers
    // must not read it afterwards.
    const std::vector<float> stored = floatsFromBlob(row.vector);
    if (literalVector) knownWords[row.chunkId] = partScore(*literalVector, stored);
    return VectorIndex::Hit{row.chunkId, row.fileId, std::move(row.path), meaningScore(query, stored)};
}

}  // namespace

// Builds the counts that literalShare and termShares weigh terms by. Terms are sorted and made
// unique so that a term's position serves as its bit number, its index in `holding` and its index
// in the shares, and can be found by binary search.
SearchEngine::CandidateTerms SearchEngine::candidateTerms(
    const std::vector<std::string>& queryTerms, const std::vector<const std::vector<std::string>*>& matchedPerChunk) {
    CandidateTerms counts;
    counts.terms = queryTerms;
    std::sort(counts.terms.begin(), counts.terms.end());
    counts.terms.erase(std::unique(counts.terms.begin(), counts.terms.end()), counts.terms.end());
    // Queries have few terms: one bit each in a word.
    constexpr std::size_t kMaxTerms = 64;
    // Bits 0 to 63 are all a mask can hold. Beyond 64 distinct terms the alphabetically last ones
    // are dropped here; rankByWords then gives such a term the whole bonus.
    if (counts.terms.size() > kMaxTerms) counts.terms.resize(kMaxTerms);
    counts.holding.assign(counts.terms.size(), 0.0f);
    counts.heldByChunk.assign(matchedPerChunk.size(), 0);
    for (std::size_t c = 0; c < matchedPerChunk.size(); ++c) {
        for (const std::string& term : *matchedPerChunk[c]) {
            const auto at = std::lower_bound(counts.terms.begin(), counts.terms.end(), term);
            // A matched term may be one that the limit above cut off, so a miss is skipped, not
            // counted against its neighbour in the sorted list.
            if (at == counts.terms.end() || *at != term) continue;
            const std::uint64_t bit = std::uint64_t{1} << static_cast<std::size_t>(at - counts.terms.begin());
            // A term listed twice among a chunk's matches counts once, since `holding` is a number
            // of chunks, not of occurrences.
            if (counts.heldByChunk[c] & bit) continue;
            counts.heldByChunk[c] |= bit;
            counts.holding[static_cast<std::size_t>(at - counts.terms.begin())] += 1;
        }
    }
    return counts;
}

namespace {

// ln((n + 1) / (m + 1/2)) for a term m of n candidates hold: above 0 however many do.
float candidateIdf(float holding, std::size_t candidates) {
    // The half keeps the divisor above 0 for a term no candidate holds. With 9 candidates, a term
    // held by 2 weighs ln(10 / 2.5) = 1.39, one held by none ln(10 / 0.5) = 3.00, and one held by
    // all 9 ln(10 / 9.5) = 0.05.
    return std::log((static_cast<float>(candidates) + 1) / (holding + 0.5f));
}

}  // namespace

float SearchEngine::literalShare(const CandidateTerms& counts) {
    if (counts.terms.empty() || counts.heldByChunk.empty()) return 0;
    std::vector<float> weight(counts.terms.size());
    float total = 0;
    for (std::size_t t = 0; t < counts.terms.size(); ++t) {
        // Terms no candidate holds still add to the total. This is what pulls the share down for a
        // query whose rare words are missing from the library.
        weight[t] = candidateIdf(counts.holding[t], counts.heldByChunk.size());
        total += weight[t];
    }
    float most = 0;
    for (const std::uint64_t held : counts.heldByChunk) {
        float share = 0;
        for (std::size_t t = 0; t < counts.terms.size(); ++t) {
            if (held & (std::uint64_t{1} << t)) share += weight[t];
        }
        // The best single chunk counts, not the union over chunks: two terms held by two different
        // chunks do not make the query literal.
        most = std::max(most, share);
    }
    // Capped at 1, because rounding in the two sums could push the quotient slightly above it and
    // make the weight (1 - literal) in rankByWords negative.
    return total > 0 ? std::pow(std::min(most / total, 1.0f), kLiteralPower) : 0.0f;
}

std::vector<float> SearchEngine::termShares(const CandidateTerms& counts) {
    std::vector<float> shares(counts.terms.size(), 1.0f);
    // With fewer than kWeighedCandidates chunks the counts are too small a sample, so the shares
    // stay at 1.
    if (counts.heldByChunk.size() < kWeighedCandidates) return shares;
    for (std::size_t t = 0; t < counts.terms.size(); ++t) {
        // With 400 candidates, a term held by 40 gets ln(401 / 40.5) / 4 = 0.57 and adds about
        // 0.063 to a score; one held by 4 comes to 1.12 and is clamped to 1; one held by all 400
        // comes to nearly 0 and is raised to 0.25.
        shares[t] = std::clamp(candidateIdf(counts.holding[t], counts.heldByChunk.size()) / kFullBonusIdf,
                               kLeastTermShare, 1.0f);
    }
    return shares;
}

// Works in two steps whose order matters: scores are first blended with the words' cosine, then
// raised by the term bonuses. Adding the bonuses first would shrink them by (1 - literal). The
// candidates are rescored in place and not reordered, so callers choose their own sort afterwards.
void SearchEngine::rankByWords(const std::vector<std::string>& queryTerms,
                               const std::optional<std::vector<float>>& literalVector,
                               const std::unordered_map<std::int64_t, float>& knownWords,
                               std::vector<Ranked>& candidates) const {
    std::vector<const std::vector<std::string>*> matchedPerChunk;
    matchedPerChunk.reserve(candidates.size());
    // Pointers into `candidates` spare copying the term lists; the vector must not grow or be
    // reordered while they are in use.
    for (const Ranked& r : candidates) matchedPerChunk.push_back(&r.matched);
    const CandidateTerms counts = candidateTerms(queryTerms, matchedPerChunk);
    if (literalVector) {
        // A share of 0 would leave the scores as they are, so the index is not asked for anything.
        if (const float literal = literalShare(counts); literal > 0) {
            std::vector<std::optional<float>> words(candidates.size());
            std::vector<VectorIndex::ChunkAt> asked;
            std::vector<std::size_t> askedFor;
            for (std::size_t c = 0; c < candidates.size(); ++c) {
                const VectorIndex::Hit& hit = *candidates[c].hit;
                // Word-road chunks were scored from their stored vectors already and may carry no
                // index row, so they are taken from the map; the rest are asked of the index in
                // one call.
                if (const auto known = knownWords.find(hit.chunkId); known != knownWords.end()) {
                    words[c] = known->second;
                } else {
                    asked.push_back({hit.chunkId, hit.row});
                    askedFor.push_back(c);
                }
            }
            const auto found = index_.scoresOf(*literalVector, asked);
            // The answers stand in the order of `asked`, and `askedFor` maps each back to its
            // candidate.
            for (std::size_t i = 0; i < asked.size(); ++i) words[askedFor[i]] = found[i];
            for (std::size_t c = 0; c < candidates.size(); ++c) {
                // At a literal share of 0.5, a chunk scoring 0.4 by meaning and 0.8 by words
                // becomes 0.6. A chunk without a words' score keeps its meaning score unchanged.
                if (words[c]) candidates[c].score = (1 - literal) * candidates[c].score + literal * *words[c];
            }
        }
    }
    const std::vector<float> shares = termShares(counts);
    for (Ranked& r : candidates) {
        // Summed first, so that whole shares give exactly kTermBonus a term.
        float share = 0;
        for (const std::string& term : r.matched) {
            const auto at = std::lower_bound(counts.terms.begin(), counts.terms.end(), term);
            const bool counted = at != counts.terms.end() && *at == term;
            // Terms cut off by the 64-term limit have no computed share and count in full.
            share += counted ? shares[static_cast<std::size_t>(at - counts.terms.begin())] : 1.0f;
        }
        r.score += kTermBonus * share;
    }
}

// Turns phrases and terms into one index expression apiece, so that the index can weigh them
// separately and start with the rarest. An empty expression, for text that yields nothing to look
// up, is dropped, and with none left the index is not asked at all.
std::vector<WordCandidateRow> SearchEngine::wordCandidates(const std::vector<std::string>& queryTerms,
                                                           const std::vector<std::string>& phrases,
                                                           const std::optional<FileIdSet>& restrictTo,
                                                           std::size_t files,
                                                           const std::unordered_set<std::int64_t>& held) {
    std::vector<std::string> expressions;
    for (const auto& phrase : phrases) {
        if (std::string expression = wordIndexQuery({}, {phrase}); !expression.empty()) expressions.push_back(expression);
    }
    for (const auto& term : queryTerms) {
        if (std::string expression = wordIndexQuery({term}, {}); !expression.empty()) expressions.push_back(expression);
    }
    if (expressions.empty()) return {};
    // The vector index holds every chunk's file, which the store would read from its pages.
    const ChunkFileLookup known = [this](std::int64_t chunkId) -> std::optional<ChunkFileSpan> {
        const auto span = index_.spanOfChunk(chunkId);
        if (!span) return std::nullopt;
        return ChunkFileSpan{span->fileId, span->first, span->last, span->whole};
    };
    // Capping `files` at kWordCandidates before the cast keeps a very large list limit within int.
    return store_.wordIndexFacet().wordCandidates(expressions, sortedIds(restrictTo), kWordChunksPerFile,
                                 static_cast<int>(std::min(files, kWordCandidates)), kWordLookupLimit, known, held);
}

// The services are held by reference and the queue is created last, after the members its jobs
// use.
SearchEngine::SearchEngine(IndexStore& store, VectorIndex& index, ActiveEmbedder& embedder,
                           const KeyValueStore& settings)
    : store_(store),
      index_(index),
      active_(embedder),
      settings_(settings),
      queue_(std::make_unique<SerialQueue>(std::string(IndexStore::kBundleIdentifier) + ".search")) {}

SearchEngine::~SearchEngine() = default;

// Compares ids, not vector lengths: two embedders may give vectors of the same length whose scores
// against each other would mean nothing.
bool SearchEngine::isEmbedderReady() const {
    const auto stored = store_.metaValue(std::string(kActiveEmbedderKey));
    if (!stored) return true;
    return active_.current()->id() == *stored;
}

void SearchEngine::warmUp() {
    // The queue is the engine's last member and runs what is queued before it
    // stops, so the engine is still whole when this runs.
    queue_->async([this] { active_.current()->embedQuery(std::string(kWarmUpQuery)); });
}

// Asked anew for each search or retrieval, so a changed setting or a newly hidden file takes
// effect from the next request on.
std::set<std::int64_t> SearchEngine::hiddenNow() const {
    if (readSetting(settings_, Settings::showHiddenFiles)) return {};
    return store_.filesFacet().hiddenFileIds();
}

void SearchEngine::noteNotReady(const std::string& liveEmbedderId) {
    // Lock and flag are static because engines have queues of their own: two of them could refuse
    // at the same moment, and still one line is logged.
    static std::mutex warnLock;
    static bool warnedNotReady = false;
    std::lock_guard<std::mutex> hold(warnLock);
    if (warnedNotReady) return;
    warnedNotReady = true;
    log("Orvane: search asked before the embedder settled (live: ", liveEmbedderId,
        ") \u2014 returning nothing until the index and the model agree");
}

// ---- Search ----

std::vector<SearchResult> SearchEngine::search(const std::string& query, std::size_t limit,
                                               const std::optional<FileIdSet>& restrictTo) {
    // Capturing by reference works because sync returns only after the job has run, so the
    // arguments outlive it.
    return queue_->sync([&] { return searchOnQueue(query, limit, restrictTo); });
}

// Gathers chunks by meaning and by words, applies the operators, ranks the chunks together,
// reduces them to one entry a file, then adds files found by a phrase alone. Later steps keep
// pointers into `hits`, `passages`, `scored` and `wordRows`, so none of these may grow or be
// reordered once pointed into.
std::vector<SearchResult> SearchEngine::searchOnQueue(const std::string& query, std::size_t limit,
                                                      const std::optional<FileIdSet>& restrictTo) {
    const QueryOperators ops = parseOperators(trimmedWhitespace(query));
    const std::string text(trimmedWhitespace(ops.text));
    // Measured on the text without exclusions, so a query such as "-draft" alone leaves nothing to
    // embed and finds nothing.
    if (graphemeCount(text) < kMinQueryChars) return {};
    if (!isEmbedderReady()) {
        noteNotReady(active_.current()->id());
        return {};
    }
    // One shared pointer is held for the whole search, so the query vector, its words' part and
    // the thresholds come from the same embedder even if another becomes current meanwhile.
    const std::shared_ptr<Embedder> embedder = active_.current();
    const auto vector = embedder->embedQuery(text);
    if (!vector) return {};
    const auto literalVector = embedder->embedQueryWords(text);
    std::unordered_map<std::int64_t, float> knownWords;
    const float meaningThreshold = embedder->meaningOnlyThreshold().value_or(kMeaningThreshold);
    std::vector<VectorIndex::Hit> hits = index_.topK(*vector, kCandidates, restrictTo, scoreCut(*embedder, *vector));
    const std::set<std::int64_t> hidden = hiddenNow();
    const std::vector<std::string> queryTerms = terms(text);

    // The word road: chunks that hold the query's words, a few of each file, so
    // that a file holding a word is a candidate however many chunks of another
    // file are nearer in meaning. Their meaning is scored from their stored vectors.
    std::vector<std::int64_t> chunkIds;
    chunkIds.reserve(hits.size());
    for (const auto& hit : hits) chunkIds.push_back(hit.chunkId);
    auto passages = store_.chunksFacet().chunkPassages(chunkIds);
    std::unordered_set<std::int64_t> wordFiles;
    {
        // The chunks meaning found come back as their files alone: their texts are read already.
        std::unordered_set<std::int64_t> known(chunkIds.begin(), chunkIds.end());
        // `limit` also bounds how many files the word road may add. The range is evaluated once,
        // before the loop, so inserting into `known` does not affect the lookup it was passed to.
        for (auto& row : wordCandidates(queryTerms, ops.phrases, restrictTo, limit, known)) {
            // Noted before the duplicate test, because a file whose chunk meaning had already
            // found also counts as holding the words; the threshold step below relies on that.
            wordFiles.insert(row.fileId);
            // A chunk already known came back without text or vector, so going on would add an
            // empty duplicate and overwrite its passage.
            if (!known.insert(row.chunkId).second) continue;
            hits.push_back(wordRoadHit(row, *vector, literalVector, knownWords));
            passages[row.chunkId] = ChunkPassage{std::move(row.text), row.locator};
        }
        // The appended chunks break the index's order. Sorting restores best first, and stability
        // keeps chunks found by meaning ahead of word-road chunks of equal score. This order later
        // decides ties between chunks of one file.
        std::stable_sort(hits.begin(), hits.end(),
                         [](const VectorIndex::Hit& a, const VectorIndex::Hit& b) { return a.score > b.score; });
    }

    // Operators are decided by the store over the candidates of both roads; a
    // quoted phrase is also looked up literally, in names and notes as well.
    std::vector<std::string> literal = ops.phrases;
    // Required words are checked in the same way as phrases: both must occur in the file's text.
    literal.insert(literal.end(), ops.required.begin(), ops.required.end());
    // Absent means the query has no operators and nothing is filtered; present but empty means no
    // candidate passed, and all hits are dropped.
    std::optional<std::unordered_set<std::int64_t>> allowed;
    std::vector<ExactMatchRow> wordRows;
    if (!ops.phrases.empty() || !ops.required.empty() || !ops.excluded.empty()) {
        std::vector<std::int64_t> candidateFiles;
        std::unordered_set<std::int64_t> seen;
        for (const auto& hit : hits) {
            // Several chunks share a file, so ids are collected once, in rank order.
            if (seen.insert(hit.fileId).second) candidateFiles.push_back(hit.fileId);
        }
        const auto ids = store_.searchFacet().fileIdsContaining(candidateFiles, literal, ops.excluded, static_cast<int>(candidateFiles.size()));
        allowed.emplace(ids.begin(), ids.end());
        // The literal lookup needs a phrase. A query with just "+word" or "-word" filters the
        // candidates above but adds no files of its own.
        if (!ops.phrases.empty()) {
            for (auto& row : store_.searchFacet().exactMatches(sortedIds(restrictTo), literal, ops.excluded, ops.phrases.front(),
                                                 kPhraseMatchLimit)) {
                if (!hidden.count(row.fileId)) wordRows.push_back(std::move(row));
            }
        }
    }
    if (hits.empty() && wordRows.empty()) return {};

    std::vector<Ranked> scored;
    std::vector<const ChunkPassage*> passageOf;
    scored.reserve(hits.size());
    for (const auto& hit : hits) {
        // Hidden and disallowed files go before rankByWords, so they do not influence how common a
        // term looks or how literal the query is.
        if (hidden.count(hit.fileId)) continue;
        if (allowed && !allowed->count(hit.fileId)) continue;
        const auto found = passages.find(hit.chunkId);
        if (found == passages.end()) continue;  // deleted since the vector lookup
        auto matched = matchedTerms(queryTerms, lowercased(found->second.text));
        // `item` is the position the passage is about to take in `passageOf`; the two pushes must
        // stay together and in this order.
        scored.push_back(Ranked{&hit, std::move(matched), hit.score, passageOf.size()});
        passageOf.push_back(&found->second);
    }
    rankByWords(queryTerms, literalVector, knownWords, scored);

    // Per file: the best chunk, and the best chunk that contains a term.
    struct FileBest {
        const Ranked* best = nullptr;
        // Kept beside the overall best so that a result can show a passage containing the query's
        // words even when a wordless chunk of the file scores higher.
        const Ranked* bestWord = nullptr;
    };
    std::unordered_map<std::int64_t, FileBest> perFile;
    std::vector<std::int64_t> fileOrder;
    for (const Ranked& s : scored) {
        auto [it, inserted] = perFile.try_emplace(s.hit->fileId);
        if (inserted) fileOrder.push_back(s.hit->fileId);
        FileBest& file = it->second;
        // Strictly greater, so the earlier chunk, nearer by meaning alone, wins a tie.
        if (!file.best || s.score > file.best->score) file.best = &s;
        if (!s.matched.empty() && (!file.bestWord || s.score > file.bestWord->score)) file.bestWord = &s;
    }
    // A file that holds the query's words stays, at the words' threshold at least.
    struct KeptFile {
        std::int64_t fileId;
        const FileBest* file;
        float score;
    };
    std::vector<KeptFile> kept;
    for (std::int64_t fileId : fileOrder) {
        const FileBest& file = perFile.at(fileId);
        // One chunk with a term is enough for the lower threshold, even if the file's best chunk
        // holds none.
        const float threshold = file.bestWord ? kWordsThreshold : meaningThreshold;
        const bool holdsWords = file.bestWord && wordFiles.count(fileId);
        // A file from the word road with a best score of 0.12 is listed at 0.18. A file with
        // matched words that the word road did not return gets no such lift and is dropped below
        // 0.18.
        if (file.best->score >= threshold) kept.push_back({fileId, &file, file.best->score});
        else if (holdsWords) kept.push_back({fileId, &file, kWordsThreshold});
    }
    // Scores are often exactly equal, above all for files lifted to kWordsThreshold; the file id
    // makes their order repeatable.
    std::sort(kept.begin(), kept.end(), [](const KeptFile& a, const KeptFile& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.fileId < b.fileId;
    });

    // Snippets are cut last, for the results that are returned only.
    struct Pending {
        SearchResult result;
        const std::string* text;
        const std::vector<std::string>* terms;
    };
    std::vector<Pending> pending;
    std::unordered_set<std::int64_t> listed;
    for (const auto& [fileId, file, score] : kept) {
        // The passage may come from another chunk than the score: the file ranks by its best
        // chunk, but shows its best one with words if there is one.
        const Ranked& shown = file->bestWord ? *file->bestWord : *file->best;
        const ChunkPassage& passage = *passageOf[shown.item];
        SearchResult result;
        result.id = shown.hit->chunkId;
        result.fileId = fileId;
        result.path = shown.hit->path;
        result.score = score;
        result.matchedTerms = shown.matched;
        result.matchKind = shown.matched.empty() ? MatchKind::meaning : MatchKind::words;
        result.locator = passage.locator;
        pending.push_back({std::move(result), &passage.text, &shown.matched});
        listed.insert(fileId);
    }

    if (!wordRows.empty()) {
        // Comes to 0.29, what a text at the words' threshold would have after one whole term
        // bonus. It places the file above those just lifted to 0.18.
        const float wordOnlyScore = kWordsThreshold + kTermBonus;
        for (const auto& row : wordRows) {
            // A file already listed by its chunks keeps that entry, which has a ranked passage and
            // a locator.
            if (!listed.insert(row.fileId).second) continue;
            SearchResult result;
            // No chunk stands behind this row, so the negated file id takes the place of a chunk
            // id.
            result.id = -row.fileId;
            result.fileId = row.fileId;
            result.path = row.path;
            result.score = wordOnlyScore;
            result.matchedTerms = literal;
            result.matchKind = MatchKind::words;
            pending.push_back({std::move(result), &row.snippet, &literal});
        }
        // Stable: a word-only file stands after every file scoring as much or more.
        std::stable_sort(pending.begin(), pending.end(),
                         [](const Pending& a, const Pending& b) { return a.result.score > b.result.score; });
    }
    // Cut after the phrase files are merged in, so that they compete for places by score and are
    // not simply appended to a full list.
    if (pending.size() > limit) pending.resize(limit);
    std::vector<SearchResult> results;
    results.reserve(pending.size());
    for (Pending& p : pending) {
        // Cut from the stored text, not the lower-cased copy used for matching, so the excerpt
        // keeps its capitals.
        p.result.snippet = snippet(*p.text, *p.terms, kSnippetRadius);
        results.push_back(std::move(p.result));
    }
    return results;
}

// ---- Spelling ----

int SearchEngine::editDistance(std::u32string_view a, std::u32string_view b, int limit) {
    const int n = static_cast<int>(a.size()), m = static_cast<int>(b.size());
    // Each letter of difference in length needs an insertion or deletion, so words too unequal are
    // rejected before any table is allocated.
    if (std::abs(n - m) > limit) return limit + 1;
    // Three rows of the optimal-string-alignment table.
    std::vector<int> before(static_cast<std::size_t>(m + 1)), previous(before.size()), current(before.size());
    // Row 0: making the first j letters from an empty word takes j insertions.
    for (int j = 0; j <= m; ++j) previous[static_cast<std::size_t>(j)] = j;
    for (int i = 1; i <= n; ++i) {
        current[0] = i;
        int rowBest = i;
        for (int j = 1; j <= m; ++j) {
            const auto J = static_cast<std::size_t>(j);
            const int cost = a[static_cast<std::size_t>(i - 1)] == b[J - 1] ? 0 : 1;
            int value = std::min({previous[J] + 1, current[J - 1] + 1, previous[J - 1] + cost});
            // A swap needs two letters on both sides, which the tests on i and j ensure before the
            // indexes reach back two places.
            if (i > 1 && j > 1 && a[static_cast<std::size_t>(i - 1)] == b[J - 2] &&
                a[static_cast<std::size_t>(i - 2)] == b[J - 1]) {
                value = std::min(value, before[J - 2] + 1);
            }
            current[J] = value;
            rowBest = std::min(rowBest, value);
        }
        // Later rows cannot come back under the limit. A swap reaches back two rows, but if the
        // row before had a value below the limit, this row would have one no higher than the
        // limit; so even a swap ends at limit + 1 or more.
        if (rowBest > limit) return limit + 1;
        // Rotates the three rows without copying: the oldest becomes `current` and is overwritten
        // by the next pass.
        std::swap(before, previous);
        std::swap(previous, current);
    }
    return std::min(previous[static_cast<std::size_t>(m)], limit + 1);
}

namespace {

// Edits are counted in code points, so that one mistyped accented letter costs one edit and not
// one for each of its bytes.
std::u32string codePoints(std::string_view text) {
    std::u32string out;
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = 0;
        at = decodeCodePoint(text, at, c);
        out += c;
    }
    return out;
}

// Words from this length on are checked; from the second, two edits are allowed.
constexpr std::size_t kMinSpellingLength = 4;
constexpr std::size_t kTwoEditsLength = 8;

}  // namespace

// Needs the word index alone, not vectors, so it answers even while the embedder is not ready. It
// shares the serial queue and therefore waits for searches already submitted.
std::optional<std::string> SearchEngine::suggestion(const std::string& query) {
    return queue_->sync([&]() -> std::optional<std::string> {
        const QueryOperators ops = parseOperators(trimmedWhitespace(query));
        std::string suggested = std::string(trimmedWhitespace(query));
        bool changed = false;
        // Excluded words are not in `ops.text` and so are not corrected. Repeated terms are kept,
        // which gives a misspelling typed twice a pass for each occurrence.
        for (const std::string& term : terms(ops.text)) {
            const std::u32string letters = codePoints(term);
            // Short words have too many neighbours one edit away, numbers have no spelling, and in
            // scripts without spaces a piece is not necessarily one word.
            if (letters.size() < kMinSpellingLength || isAllNumbers(term) || isWrittenWithoutSpaces(letters.front())) {
                continue;
            }
            // A word that begins a word of the library is no misspelling.
            if (!store_.wordIndexFacet().wordIndexTerms(term, term + "\xFF").empty()) continue;
            // Near spellings that begin with the same letter: people rarely mistype the first.
            char32_t first = 0;
            const std::size_t firstLength = decodeCodePoint(term, 0, first);
            std::string from = term.substr(0, firstLength);
            std::string before = from;
            // Raising the last byte gives the upper end of the range: for "c" the words from "c"
            // up to "d" are read. The last byte of a UTF-8 letter is at most 0xBF, so the addition
            // cannot overflow.
            before.back() = static_cast<char>(static_cast<unsigned char>(before.back()) + 1);
            const int limit = letters.size() >= kTwoEditsLength ? 2 : 1;
            std::optional<std::pair<int, std::int64_t>> best;
            std::string bestWord;
            for (const auto& [word, chunks] : store_.wordIndexFacet().wordIndexTerms(from, before)) {
                if (isAllNumbers(word)) continue;
                const int distance = editDistance(letters, codePoints(word), limit);
                if (distance > limit) continue;
                // Pairs compare by distance first, then by the negated chunk count: {1, -40} comes
                // before {1, -7}, and both before {2, -900}. On a full tie the first word read
                // stays.
                const std::pair<int, std::int64_t> rank{distance, -chunks};
                if (!best || rank < *best) {
                    best = rank;
                    bestWord = word;
                }
            }
            if (!best) continue;
            // In place in what was typed, operators and all.
            std::size_t at = findAtWordStart(suggested, term, 0, true);
            if (at == std::string::npos) {
                // Terms are lower-case, so a word typed with capitals may not be found as it
                // stands. The whole suggestion is then lower-cased, and keeps that form in later
                // passes.
                suggested = lowercased(suggested);
                at = findAtWordStart(suggested, term);
            }
            if (at == std::string::npos) continue;
            suggested.replace(at, term.size(), bestWord);
            changed = true;
        }
        if (!changed) return std::nullopt;
        return suggested;
    });
}

// ---- Passage retrieval ----

std::vector<SearchEngine::RetrievedChunk> SearchEngine::retrieve(const std::string& query, int k, int maxChars,
                                                                 const std::optional<FileIdSet>& restrictTo,
                                                                 std::optional<int> perFileLimit) {
    // One query is a list of one, so both forms share the same ranking and budgets.
    return retrieve(std::vector<std::string>{query}, k, maxChars, restrictTo, perFileLimit);
}

std::vector<SearchEngine::RetrievedChunk> SearchEngine::retrieve(const std::vector<std::string>& queries, int k,
                                                                 int maxChars,
                                                                 const std::optional<FileIdSet>& restrictTo,
                                                                 std::optional<int> perFileLimit) {
    return queue_->sync([&] { return retrieveOnQueue(queries, k, maxChars, restrictTo, perFileLimit); });
}

// Merges the hits of all queries by chunk, adds the word road for the first query, ranks the lot
// with rankByWords, then fills the budgets. Unlike search it does not parse operators: quotes and
// signs reach the embedder as typed and do not filter files.
std::vector<SearchEngine::RetrievedChunk> SearchEngine::retrieveOnQueue(const std::vector<std::string>& queries,
                                                                        int k, int maxChars,
                                                                        const std::optional<FileIdSet>& restrictTo,
                                                                        std::optional<int> perFileLimit) {
    std::vector<std::string> kept;
    for (const std::string& query : queries) {
        const std::string_view trimmed = trimmedWhitespace(query);
        // Queries too short are dropped here, so the "first" query from now on is the first one
        // that remains.
        if (graphemeCount(trimmed) >= kMinQueryChars) kept.emplace_back(trimmed);
    }
    if (kept.empty()) return {};
    if (!isEmbedderReady()) {
        noteNotReady(active_.current()->id());
        return {};
    }
    const std::set<std::int64_t> hidden = hiddenNow();
    // Rephrasings widen recall; only the first query's words rank the passages.
    const std::vector<std::string> queryTerms = terms(kept.front());
    const std::shared_ptr<Embedder> embedder = active_.current();
    // Keyed by chunk id, so equal final scores come out in chunk-id order.
    std::map<std::int64_t, VectorIndex::Hit> best;
    std::optional<std::vector<float>> firstVector;
    for (const std::string& query : kept) {
        const auto vector = embedder->embedQuery(query);
        if (!vector) continue;
        // Compared by address, since the same text may appear twice. If embedding the first query
        // fails, `firstVector` stays empty, and the word road and literal ranking are left out
        // while the other queries still count.
        if (&query == &kept.front()) firstVector = vector;
        for (auto& hit : index_.topK(*vector, kCandidates, restrictTo, scoreCut(*embedder, *vector))) {
            if (hidden.count(hit.fileId)) continue;
            auto [it, inserted] = best.try_emplace(hit.chunkId, hit);
            // The chunk keeps its best score over the queries, not a sum, so turning up for many
            // rephrasings is no advantage.
            if (!inserted && it->second.score < hit.score) it->second = std::move(hit);
        }
    }
    // The passages that hold the first query's words, scored by its meaning.
    std::optional<std::vector<float>> literalVector;
    std::unordered_map<std::int64_t, float> knownWords;
    std::map<std::int64_t, std::string> texts;
    if (firstVector) {
        literalVector = embedder->embedQueryWords(kept.front());
        // No held chunks are passed, so rows come back with text and vector even for chunks
        // meaning has found; their words' score can then be taken here.
        for (auto& row : wordCandidates(queryTerms, {}, restrictTo, kWordRetrievalFiles)) {
            if (hidden.count(row.fileId)) continue;
            // Id and text are taken before wordRoadHit, which changes the row.
            const std::int64_t chunkId = row.chunkId;
            std::string text = std::move(row.text);
            VectorIndex::Hit hit = wordRoadHit(row, *firstVector, literalVector, knownWords);
            const float score = hit.score;
            auto [it, inserted] = best.try_emplace(chunkId, std::move(hit));
            // Just the score is raised: the existing hit keeps the row the index gave it.
            if (!inserted && it->second.score < score) it->second.score = score;
            texts[chunkId] = std::move(text);
        }
    }
    if (best.empty()) return {};

    std::vector<std::int64_t> chunkIds;
    for (const auto& [chunkId, hit] : best) {
        // Texts the word road delivered are not read from the store a second time.
        if (!texts.count(chunkId)) chunkIds.push_back(chunkId);
    }
    texts.merge(store_.chunksFacet().chunkTexts(chunkIds));

    std::vector<Ranked> candidates;
    std::vector<std::string> collapsed;
    for (const auto& [chunkId, hit] : best) {
        // A chunk can vanish from the store between the vector lookup and this read; it is then
        // passed over.
        const auto found = texts.find(chunkId);
        if (found == texts.end()) continue;
        std::string text = collapse(found->second);
        if (text.empty()) continue;
        auto matched = matchedTerms(queryTerms, lowercased(text));
        // Points into the values of `best`, a node-based map whose entries stay in place; `best`
        // must not change from here on.
        candidates.push_back(Ranked{&hit, std::move(matched), hit.score, collapsed.size()});
        collapsed.push_back(std::move(text));
    }
    rankByWords(queryTerms, literalVector, knownWords, candidates);
    // Candidates were built in chunk-id order, and stability keeps that order among equal scores.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Ranked& a, const Ranked& b) { return a.score > b.score; });

    // Greedy budgets: the result is a prefix of the ranking, minus the passages
    // of files that already have their share.
    std::vector<RetrievedChunk> result;
    std::unordered_map<std::int64_t, int> perFile;
    std::size_t total = 0;
    for (const Ranked& candidate : candidates) {
        if (static_cast<std::int64_t>(result.size()) >= k) break;
        int& fileCount = perFile[candidate.hit->fileId];
        // Passes over this passage and goes on, so one long document cannot keep other files out.
        if (perFileLimit && fileCount >= *perFileLimit) continue;
        std::string& text = collapsed[candidate.item];
        const std::size_t length = graphemeCount(text);
        // Stops instead of trying smaller passages. With a budget of 1000 and lengths 600, 500 and
        // 200, the second would make 1100, so only the first is returned, although the third would
        // fit. A first passage of 1500 is still taken.
        if (!result.empty() && static_cast<std::int64_t>(total + length) > maxChars) break;
        result.push_back(RetrievedChunk{std::move(text), candidate.hit->fileId, candidate.hit->path, candidate.score});
        ++fileCount;
        total += length;
    }
    return result;
}

// ---- Summary digest ----

SearchEngine::Digest SearchEngine::digest(const std::string& question, int limit, int maxChars,
                                          const std::optional<FileIdSet>& restrictTo) {
    return queue_->sync([&] { return digestOnQueue(question, limit, maxChars, restrictTo); });
}

// Scores the delivered summaries directly against the question, without the vector index or the
// word road, then takes them best first until a budget is reached.
SearchEngine::Digest SearchEngine::digestOnQueue(const std::string& question, int limit, int maxChars,
                                                 const std::optional<FileIdSet>& restrictTo) {
    const std::string_view trimmed = trimmedWhitespace(question);
    if (graphemeCount(trimmed) < kMinQueryChars) return {};
    // No readiness check: summaries of another vector length are simply not scored.
    const auto vector = active_.current()->embedQuery(std::string(trimmed));
    if (!vector) return {};

    Digest digest;
    std::vector<DigestLine> lines;
    std::optional<std::set<std::int64_t>> summaryFiles;
    // An empty restriction becomes an empty set, which differs from an absent one that restricts
    // nothing.
    if (restrictTo) summaryFiles.emplace(restrictTo->begin(), restrictTo->end());
    store_.summariesFacet().loadSummaries(summaryFiles, [&](const SummaryRow& row) {
        // Counted before the dimension test, so `available` can exceed the number of lines that
        // were scored.
        ++digest.available;
        if (vectorBlobDimension(row.vector) != vector->size()) return;
        const float score = meaningScore(*vector, row.vector);
        // Name and summary are copied into the line, which must last beyond this callback.
        lines.push_back(DigestLine{row.fileId, std::string(row.name), std::string(row.summary), score});
    });
    // Summaries of equal score stay in the order the store delivered them.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const DigestLine& a, const DigestLine& b) { return a.score > b.score; });

    std::int64_t total = 0;
    for (DigestLine& line : lines) {
        if (static_cast<int>(digest.lines.size()) >= limit) break;
        // A name of 10 characters with a summary of 86 costs 10 + 86 + 4 = 100. The count is made
        // before the line is moved into the digest.
        const std::int64_t cost = static_cast<std::int64_t>(graphemeCount(line.name) + graphemeCount(line.summary)) +
                                  kDigestLineOverhead;
        // As in retrieval, the first line that does not fit ends the digest, and the best line is
        // admitted whatever it costs, provided `limit` allows one.
        if (!digest.lines.empty() && total + cost > maxChars) break;
        digest.lines.push_back(std::move(line));
        total += cost;
    }
    return digest;
}

}  // namespace orvane
