#pragma once
// SearchEngine: the library's search by words and meaning in one ranked list,
// and the passages and file summaries the answering engine works from.
//
// Every search, retrieval and digest runs on the engine's one serial queue, one
// at a time in the order submitted, while the caller waits. All three refuse to
// work (empty result) while the stored vectors were made by another embedder
// than the one in use; the first refusal of the process is logged. Files the
// user hid stay out unless "showHiddenFiles" is set. Nothing throws: a failure
// is an empty result.
//
// The static text tools are pure functions over what the user typed and over
// stored text. Lengths and positions are user-perceived characters (grapheme
// clusters), never bytes.

#include "search/vector_index.h"
#include "store/library_records.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace orvane {

class ActiveEmbedder;
class IndexStore;
class KeyValueStore;
class SerialQueue;
struct WordCandidateRow;

class SearchEngine {
public:
    using FileIdSet = std::unordered_set<std::int64_t>;

    // One passage for answering: collapsed chunk text, its file as the vector
    // index holds it, and its score as a search ranks its chunks.
    struct RetrievedChunk {
        std::string text;
        std::int64_t fileId = 0;
        std::string path;
        float score = 0;
        bool operator==(const RetrievedChunk&) const = default;
    };
    // One stored file summary scored against a question.
    struct DigestLine {
        std::int64_t fileId = 0;
        std::string name;
        std::string summary;
        float score = 0;
        bool operator==(const DigestLine&) const = default;
    };
    struct Digest {
        std::vector<DigestLine> lines;  // best first, within the budget
        int available = 0;              // every summary the store delivered
    };

    // Chunks asked of the vector index per query.
    static constexpr std::size_t kCandidates = 400;
    // Added to a chunk's meaning score for every query term it contains, or
    // the term's share of it (termShares).
    static constexpr float kTermBonus = 0.11f;
    // A search term's share of kTermBonus, from how many of the search's n
    // candidate chunks hold it (m): ln((n + 1) / (m + 1/2)) over
    // kFullBonusIdf, between kLeastTermShare and 1, so that a word most
    // candidates hold ("read", "file" among manuals) lifts a text less than a
    // word few of them hold. Fewer than kWeighedCandidates candidates say
    // little, and every term has the whole bonus.
    static constexpr float kFullBonusIdf = 4.0f;
    static constexpr float kLeastTermShare = 0.25f;
    static constexpr std::size_t kWeighedCandidates = 100;
    // A file explained by words must reach this score; one found by meaning alone
    // the higher one, since the built-in embedder gets there only for close
    // lexical neighbours.
    static constexpr float kWordsThreshold = 0.18f;
    static constexpr float kMeaningThreshold = 0.45f;
    // A query whose words the candidates hold ranks by its words more than by
    // what they mean: each chunk's score becomes (1 - l) times its score plus
    // l times the cosine of its words' part with the query's own words
    // (Embedder::embedQueryWords), where l is the largest share of the query's
    // words one candidate holds, each word weighing ln((n + 1) / (m + 1/2))
    // for m of the n candidates holding it, to the power kLiteralPower. A
    // question in other words holds few of its rare words anywhere (l near
    // 0); a query in the library's own words is held whole by its text (l
    // near 1), where a long text of the same subject is near it in meaning.
    static constexpr float kLiteralPower = 3.0f;
    // Files found by a quoted phrase in their stored text, outside the vector candidates.
    static constexpr int kPhraseMatchLimit = 100;
    // Files the word index adds per query beside the vector's chunks: as many as
    // the list asks for, at most kWordCandidates (retrieval asks for
    // kWordRetrievalFiles), kWordChunksPerFile chunks of each, from at most
    // kWordLookupLimit lookups of the index (a bound on the time a common word
    // costs in a narrow scope). The rarest word's files are taken first, so a
    // word that fewer files hold than the list shows has every one of them.
    static constexpr std::size_t kWordCandidates = 400;
    static constexpr std::size_t kWordRetrievalFiles = 100;
    static constexpr int kWordChunksPerFile = 2;
    static constexpr int kWordLookupLimit = 1000;
    static constexpr std::string_view kWarmUpQuery = "orvane pellam warming up the search model";

    // The services must outlive the engine; `settings` is read for "showHiddenFiles".
    SearchEngine(IndexStore& store, VectorIndex& index, ActiveEmbedder& embedder, const KeyValueStore& settings);
    // Runs the work already queued (a warm-up), then stops the queue.
    ~SearchEngine();
    SearchEngine(const SearchEngine&) = delete;
    SearchEngine& operator=(const SearchEngine&) = delete;

    // Files ranked by meaning and words, at most `limit`, each with the passage
    // that explains it. `restrictTo` limits the files (empty: nothing). Quoted
    // phrases and "+word" must occur in a file's text, "-word" must not; a file
    // whose text holds the phrase but that no vector found is listed by its words
    // alone (negated file id as its result id). Equal scores list files by id.
    std::vector<SearchResult> search(const std::string& query, std::size_t limit,
                                     const std::optional<FileIdSet>& restrictTo = std::nullopt);
    // The query with each word the library's text never holds spelt as the
    // nearest word it does hold ("chrysanthemun" → "chrysanthemum"): words of
    // four letters or more, at most one edit away (two from eight letters on),
    // the commonest of equally near ones. Absent when every word is known or
    // none has a near spelling.
    std::optional<std::string> suggestion(const std::string& query);
    // Edits (insertions, deletions, substitutions, swaps of neighbours) between
    // two words, in code points; stops counting above `limit` (returns limit + 1).
    static int editDistance(std::u32string_view a, std::u32string_view b, int limit);

    // Whether the stored vectors were made by the embedder now in use (true when
    // the store names none).
    bool isEmbedderReady() const;
    // Returns at once; on the queue, has the embedder embed one fixed query so that
    // its model is loaded before the first real search.
    void warmUp();

    // The best passages for one or several queries (each chunk keeps its best
    // score over all), best first: at most k, at most `perFileLimit` per file,
    // and at most `maxChars` characters in all unless the first passage alone is
    // longer. The passages rank as a search's chunks do (rankByWords), by the
    // first query's words only. Equal scores keep chunk-id order.
    std::vector<RetrievedChunk> retrieve(const std::string& query, int k, int maxChars,
                                         const std::optional<FileIdSet>& restrictTo = std::nullopt,
                                         std::optional<int> perFileLimit = std::nullopt);
    std::vector<RetrievedChunk> retrieve(const std::vector<std::string>& queries, int k, int maxChars,
                                         const std::optional<FileIdSet>& restrictTo = std::nullopt,
                                         std::optional<int> perFileLimit = std::nullopt);
    // The stored file summaries nearest the question, best first: at most `limit`
    // lines costing name + summary + 4 characters each, within `maxChars` unless
    // the first line alone costs more. Summaries of hidden files never take part.
    Digest digest(const std::string& question, int limit, int maxChars,
                  const std::optional<FileIdSet>& restrictTo = std::nullopt);

    // A query split into its operators.
    struct QueryOperators {
        std::vector<std::string> phrases;   // quoted phrases, lower-cased, in query order
        std::vector<std::string> required;  // words written "+word", lower-cased
        std::vector<std::string> excluded;  // words written "-word", lower-cased
        std::string text;                   // everything but exclusions, marks removed, case kept
        bool operator==(const QueryOperators&) const = default;
    };

    // The excerpt radius search and retrieval use, in characters.
    static constexpr std::size_t kSnippetRadius = 130;

    // Phrases open and close with any of " “ ” „ (they need not match); "+word"
    // requires a word and "-word" excludes it; a lone "+" or "-" and inner
    // hyphens ("well-known") are plain text. An unclosed quote is dropped.
    static QueryOperators parseOperators(std::string_view query);
    // Runs parseOperators over a built-in table of queries; one line per failing
    // case ("name: query → parsed value"), empty when every case passes.
    static std::vector<std::string> operatorSelfCheck();

    // The query's lower-cased search terms in query order, duplicates kept: pieces
    // between non-alphanumeric characters that are longer than 2 characters, or
    // numbers of 1 or 2 digits, without stopwords unless only stopwords remain.
    static std::vector<std::string> terms(std::string_view query);
    // The terms (lower-case) that occur in `lowercasedText`, in term order. Numeric
    // terms match whole tokens only ("2024" not inside "20245"); other terms match
    // where a word begins ("lease" in "leases", not in "please"), or anywhere in
    // scripts written without spaces (findAtWordStart).
    static std::vector<std::string> matchedTerms(const std::vector<std::string>& terms,
                                                 std::string_view lowercasedText);
    // Every run of white space made one space, both ends trimmed.
    static std::string collapse(std::string_view text);
    // About 2 × radius characters of the collapsed text around the earliest
    // word-start occurrence of any term, with "…" where it was cut; the start of
    // the text when no term occurs.
    static std::string snippet(std::string_view text, const std::vector<std::string>& terms, std::size_t radius);

    // The English stopwords left out of search terms and of sentence features.
    static const std::unordered_set<std::string>& stopwords();

private:
    std::vector<SearchResult> searchOnQueue(const std::string& query, std::size_t limit,
                                            const std::optional<FileIdSet>& restrictTo);
    std::vector<RetrievedChunk> retrieveOnQueue(const std::vector<std::string>& queries, int k, int maxChars,
                                                const std::optional<FileIdSet>& restrictTo,
                                                std::optional<int> perFileLimit);
    Digest digestOnQueue(const std::string& question, int limit, int maxChars,
                         const std::optional<FileIdSet>& restrictTo);
    // The word road: chunks of up to `files` files holding the terms or phrases
    // (WordIndexFacet::wordCandidates, which takes the rarest one's files first);
    // a chunk of `held` with its id and file only.
    std::vector<WordCandidateRow> wordCandidates(const std::vector<std::string>& queryTerms,
                                                 const std::vector<std::string>& phrases,
                                                 const std::optional<FileIdSet>& restrictTo, std::size_t files,
                                                 const std::unordered_set<std::int64_t>& held = {});
    // The query's distinct terms, sorted, and how many of the candidate chunks
    // hold each, from the terms each chunk holds (matchedTerms).
    struct CandidateTerms {
        std::vector<std::string> terms;
        std::vector<float> holding;
        std::vector<std::uint64_t> heldByChunk;  // a bit a term, for the first 64 terms
    };
    static CandidateTerms candidateTerms(const std::vector<std::string>& queryTerms,
                                         const std::vector<const std::vector<std::string>*>& matchedPerChunk);
    // How far a query's ranking goes by its words alone (kLiteralPower).
    static float literalShare(const CandidateTerms& counts);
    // Each term's share of kTermBonus, in counts.terms order.
    static std::vector<float> termShares(const CandidateTerms& counts);
    // A candidate passage of a search or a retrieval: its hit, the query's
    // terms its text holds, its score, and the caller's own record of it.
    struct Ranked {
        const VectorIndex::Hit* hit = nullptr;
        std::vector<std::string> matched;
        float score = 0;
        std::size_t item = 0;
    };
    // Ranks the candidates, scored by meaning, by the query's words as well:
    // each score moves toward the cosine of the chunk's words' part with
    // `literalVector` (the index's row, or `knownWords` for a chunk read from
    // the store) by literalShare, then gains its terms' shares of kTermBonus
    // (termShares). Search and retrieval rank alike by it.
    void rankByWords(const std::vector<std::string>& queryTerms, const std::optional<std::vector<float>>& literalVector,
                     const std::unordered_map<std::int64_t, float>& knownWords, std::vector<Ranked>& candidates) const;
    // The ids of files to leave out: none while hidden files are shown.
    std::set<std::int64_t> hiddenNow() const;
    // Logs, once per process, that a request was refused.
    static void noteNotReady(const std::string& liveEmbedderId);

    IndexStore& store_;
    VectorIndex& index_;
    ActiveEmbedder& active_;
    const KeyValueStore& settings_;
    // Last, so that it stops (running what is queued) before the references go.
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace orvane
