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
#include "store/vector_blob.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace orvane {
namespace {

constexpr std::string_view kActiveEmbedderKey = "activeEmbedder";
// Characters a digest line costs beyond its name and summary (the separators
// the answering prompt puts around them).
constexpr int kDigestLineOverhead = 4;
// Texts shorter than this (after trimming) are not searched.
constexpr std::size_t kMinQueryChars = 2;

float withTermBonus(float meaning, std::size_t matchedTerms) {
    return meaning + SearchEngine::kTermBonus * static_cast<float>(matchedTerms);
}

std::vector<std::int64_t> sortedIds(const SearchEngine::FileIdSet& ids) {
    std::vector<std::int64_t> out(ids.begin(), ids.end());
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<std::vector<std::int64_t>> sortedIds(const std::optional<SearchEngine::FileIdSet>& ids) {
    if (!ids) return std::nullopt;
    return sortedIds(*ids);
}

}  // namespace

SearchEngine::SearchEngine(IndexStore& store, VectorIndex& index, ActiveEmbedder& embedder,
                           const KeyValueStore& settings)
    : store_(store),
      index_(index),
      active_(embedder),
      settings_(settings),
      queue_(std::make_unique<SerialQueue>(std::string(IndexStore::kBundleIdentifier) + ".search")) {}

SearchEngine::~SearchEngine() = default;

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

std::set<std::int64_t> SearchEngine::hiddenNow() const {
    if (readSetting(settings_, Settings::showHiddenFiles)) return {};
    return store_.hiddenFileIds();
}

void SearchEngine::noteNotReady(const std::string& liveEmbedderId) {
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
    return queue_->sync([&] { return searchOnQueue(query, limit, restrictTo); });
}

std::vector<SearchResult> SearchEngine::searchOnQueue(const std::string& query, std::size_t limit,
                                                      const std::optional<FileIdSet>& restrictTo) {
    const QueryOperators ops = parseOperators(trimmedWhitespace(query));
    const std::string text(trimmedWhitespace(ops.text));
    if (graphemeCount(text) < kMinQueryChars) return {};
    if (!isEmbedderReady()) {
        noteNotReady(active_.current()->id());
        return {};
    }
    const auto vector = active_.current()->embedQuery(text);
    if (!vector) return {};
    const std::vector<VectorIndex::Hit> hits = index_.topK(*vector, kCandidates, restrictTo);
    const std::set<std::int64_t> hidden = hiddenNow();

    // Operators are decided by the store over the candidate files only; a quoted
    // phrase is also looked up literally, since the embedder may miss it.
    std::vector<std::string> literal = ops.phrases;
    literal.insert(literal.end(), ops.required.begin(), ops.required.end());
    std::optional<std::unordered_set<std::int64_t>> allowed;
    std::vector<ExactMatchRow> wordRows;
    if (!ops.phrases.empty() || !ops.required.empty() || !ops.excluded.empty()) {
        std::vector<std::int64_t> candidateFiles;
        std::unordered_set<std::int64_t> seen;
        for (const auto& hit : hits) {
            if (seen.insert(hit.fileId).second) candidateFiles.push_back(hit.fileId);
        }
        const auto ids = store_.fileIdsContaining(candidateFiles, literal, ops.excluded, static_cast<int>(candidateFiles.size()));
        allowed.emplace(ids.begin(), ids.end());
        if (!ops.phrases.empty()) {
            for (auto& row : store_.exactMatches(sortedIds(restrictTo), literal, ops.excluded, ops.phrases.front(),
                                                 kPhraseMatchLimit)) {
                if (!hidden.count(row.fileId)) wordRows.push_back(std::move(row));
            }
        }
    }
    if (hits.empty() && wordRows.empty()) return {};

    const std::vector<std::string> queryTerms = terms(text);
    std::vector<std::int64_t> chunkIds;
    chunkIds.reserve(hits.size());
    for (const auto& hit : hits) chunkIds.push_back(hit.chunkId);
    const auto passages = store_.chunkPassages(chunkIds);

    struct Scored {
        const VectorIndex::Hit* hit;
        const ChunkPassage* passage;
        float score;
        std::vector<std::string> matched;
    };
    std::vector<Scored> scored;
    scored.reserve(hits.size());
    for (const auto& hit : hits) {
        if (hidden.count(hit.fileId)) continue;
        if (allowed && !allowed->count(hit.fileId)) continue;
        const auto found = passages.find(hit.chunkId);
        if (found == passages.end()) continue;  // deleted since the vector lookup
        auto matched = matchedTerms(queryTerms, lowercased(found->second.text));
        const float score = withTermBonus(hit.score, matched.size());
        scored.push_back(Scored{&hit, &found->second, score, std::move(matched)});
    }

    // Per file: the best chunk, and the best chunk that contains a term.
    struct FileBest {
        const Scored* best = nullptr;
        const Scored* bestWord = nullptr;
    };
    std::unordered_map<std::int64_t, FileBest> perFile;
    std::vector<std::int64_t> fileOrder;
    for (const Scored& s : scored) {
        auto [it, inserted] = perFile.try_emplace(s.hit->fileId);
        if (inserted) fileOrder.push_back(s.hit->fileId);
        FileBest& file = it->second;
        if (!file.best || s.score > file.best->score) file.best = &s;
        if (!s.matched.empty() && (!file.bestWord || s.score > file.bestWord->score)) file.bestWord = &s;
    }
    std::vector<std::pair<std::int64_t, const FileBest*>> kept;
    for (std::int64_t fileId : fileOrder) {
        const FileBest& file = perFile.at(fileId);
        const float threshold = file.bestWord ? kWordsThreshold : kMeaningThreshold;
        if (file.best->score >= threshold) kept.emplace_back(fileId, &file);
    }
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        if (a.second->best->score != b.second->best->score) return a.second->best->score > b.second->best->score;
        return a.first < b.first;
    });

    // Snippets are cut last, for the results that are returned only.
    struct Pending {
        SearchResult result;
        const std::string* text;
        const std::vector<std::string>* terms;
    };
    std::vector<Pending> pending;
    std::unordered_set<std::int64_t> listed;
    for (const auto& [fileId, file] : kept) {
        const Scored& shown = file->bestWord ? *file->bestWord : *file->best;
        SearchResult result;
        result.id = shown.hit->chunkId;
        result.fileId = fileId;
        result.path = shown.hit->path;
        result.score = file->best->score;
        result.matchedTerms = shown.matched;
        result.matchKind = shown.matched.empty() ? MatchKind::meaning : MatchKind::words;
        result.locator = shown.passage->locator;
        pending.push_back({std::move(result), &shown.passage->text, &shown.matched});
        listed.insert(fileId);
    }

    if (!wordRows.empty()) {
        const float wordOnlyScore = kWordsThreshold + kTermBonus;
        for (const auto& row : wordRows) {
            if (!listed.insert(row.fileId).second) continue;
            SearchResult result;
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
    if (pending.size() > limit) pending.resize(limit);
    std::vector<SearchResult> results;
    results.reserve(pending.size());
    for (Pending& p : pending) {
        p.result.snippet = snippet(*p.text, *p.terms, kSnippetRadius);
        results.push_back(std::move(p.result));
    }
    return results;
}

// ---- Passage retrieval ----

std::vector<SearchEngine::RetrievedChunk> SearchEngine::retrieve(const std::string& query, int k, int maxChars,
                                                                 const std::optional<FileIdSet>& restrictTo,
                                                                 std::optional<int> perFileLimit) {
    return retrieve(std::vector<std::string>{query}, k, maxChars, restrictTo, perFileLimit);
}

std::vector<SearchEngine::RetrievedChunk> SearchEngine::retrieve(const std::vector<std::string>& queries, int k,
                                                                 int maxChars,
                                                                 const std::optional<FileIdSet>& restrictTo,
                                                                 std::optional<int> perFileLimit) {
    return queue_->sync([&] { return retrieveOnQueue(queries, k, maxChars, restrictTo, perFileLimit); });
}

std::vector<SearchEngine::RetrievedChunk> SearchEngine::retrieveOnQueue(const std::vector<std::string>& queries,
                                                                        int k, int maxChars,
                                                                        const std::optional<FileIdSet>& restrictTo,
                                                                        std::optional<int> perFileLimit) {
    std::vector<std::string> kept;
    for (const std::string& query : queries) {
        const std::string_view trimmed = trimmedWhitespace(query);
        if (graphemeCount(trimmed) >= kMinQueryChars) kept.emplace_back(trimmed);
    }
    if (kept.empty()) return {};
    if (!isEmbedderReady()) {
        noteNotReady(active_.current()->id());
        return {};
    }
    const std::set<std::int64_t> hidden = hiddenNow();
    // Keyed by chunk id, so equal final scores come out in chunk-id order.
    std::map<std::int64_t, VectorIndex::Hit> best;
    for (const std::string& query : kept) {
        const auto vector = active_.current()->embedQuery(query);
        if (!vector) continue;
        for (auto& hit : index_.topK(*vector, kCandidates, restrictTo)) {
            if (hidden.count(hit.fileId)) continue;
            auto [it, inserted] = best.try_emplace(hit.chunkId, hit);
            if (!inserted && it->second.score < hit.score) it->second = std::move(hit);
        }
    }
    if (best.empty()) return {};

    // Rephrasings widen recall; only the first query's words earn the bonus.
    const std::vector<std::string> queryTerms = terms(kept.front());
    std::vector<std::int64_t> chunkIds;
    chunkIds.reserve(best.size());
    for (const auto& [chunkId, hit] : best) chunkIds.push_back(chunkId);
    const auto texts = store_.chunkTexts(chunkIds);

    struct Candidate {
        const VectorIndex::Hit* hit;
        std::string text;
        float score;
    };
    std::vector<Candidate> candidates;
    for (const auto& [chunkId, hit] : best) {
        const auto found = texts.find(chunkId);
        if (found == texts.end()) continue;
        std::string text = collapse(found->second);
        if (text.empty()) continue;
        const float score = withTermBonus(hit.score, matchedTerms(queryTerms, lowercased(text)).size());
        candidates.push_back(Candidate{&hit, std::move(text), score});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score > b.score; });

    // Greedy budgets: the result is a prefix of the ranking, minus the passages
    // of files that already have their share.
    std::vector<RetrievedChunk> result;
    std::unordered_map<std::int64_t, int> perFile;
    std::size_t total = 0;
    for (Candidate& candidate : candidates) {
        if (static_cast<std::int64_t>(result.size()) >= k) break;
        int& fileCount = perFile[candidate.hit->fileId];
        if (perFileLimit && fileCount >= *perFileLimit) continue;
        const std::size_t length = graphemeCount(candidate.text);
        if (!result.empty() && static_cast<std::int64_t>(total + length) > maxChars) break;
        result.push_back(RetrievedChunk{std::move(candidate.text), candidate.hit->fileId, candidate.hit->path,
                                        candidate.score});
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
    if (restrictTo) summaryFiles.emplace(restrictTo->begin(), restrictTo->end());
    store_.loadSummaries(summaryFiles, [&](const SummaryRow& row) {
        ++digest.available;
        if (vectorBlobDimension(row.vector) != vector->size()) return;
        const std::vector<float> floats = floatsFromBlob(row.vector);
        float score = 0;
        for (std::size_t i = 0; i < floats.size(); ++i) score += floats[i] * (*vector)[i];
        lines.push_back(DigestLine{row.fileId, std::string(row.name), std::string(row.summary), score});
    });
    std::stable_sort(lines.begin(), lines.end(),
                     [](const DigestLine& a, const DigestLine& b) { return a.score > b.score; });

    std::int64_t total = 0;
    for (DigestLine& line : lines) {
        if (static_cast<int>(digest.lines.size()) >= limit) break;
        const std::int64_t cost = static_cast<std::int64_t>(graphemeCount(line.name) + graphemeCount(line.summary)) +
                                  kDigestLineOverhead;
        if (!digest.lines.empty() && total + cost > maxChars) break;
        digest.lines.push_back(std::move(line));
        total += cost;
    }
    return digest;
}

}  // namespace orvane
