// The full-text word index beside the chunks: its table, written in each chunk
// write's transaction; the one build for an index that had none, page by page;
// its repair; the word candidates of a search; and the library's own words,
// which "did you mean" draws on.
//
// The table keeps each chunk's words (wordIndexText) under the chunk's id; a
// trigger removes them with their chunk, whatever connection deletes it. A
// build covers the chunks that were there when the table was made, ids up to
// "wordIndexTarget"; it has reached "wordIndexBuiltThrough". Later chunks have
// higher ids (the ids are never reused) and are written with their words.

#include "store/store_internal.h"

#include "base/log.h"
#include "store/word_index.h"

#include <sqlite3.h>

#include <unordered_map>
#include <unordered_set>

namespace orvane {

namespace {

constexpr const char* kTargetKey = "wordIndexTarget";
constexpr const char* kBuiltKey = "wordIndexBuiltThrough";
// Chunks read and indexed per transaction of a build: short enough that the
// indexer and searches get the store between pages.
constexpr int kBuildPageRows = 2000;

// Every letter, mark and number is part of a word; case is folded, accents kept
// ("café" is not "cafe", as in the literal search).
constexpr const char* kCreateTable =
    "CREATE VIRTUAL TABLE IF NOT EXISTS chunks_fts USING fts5(text, "
    "tokenize = \"unicode61 remove_diacritics 0 categories 'L* N* Co M*'\")";
constexpr const char* kCreateTrigger =
    "CREATE TRIGGER IF NOT EXISTS chunks_fts_delete AFTER DELETE ON chunks BEGIN\n"
    "    DELETE FROM chunks_fts WHERE rowid = old.id;\nEND";

std::int64_t parsedCount(const std::optional<std::string>& value) {
    if (!value) return 0;
    try {
        return std::stoll(*value);
    } catch (...) {
        return 0;
    }
}

}  // namespace

bool IndexStore::Impl::wordIndexTableExistsLocked() {
    return firstInt64(prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'chunks_fts'")) > 0;
}

void IndexStore::Impl::ensureWordIndexLocked() {
    if (wordIndexTableExistsLocked()) {
        wordIndex_ = true;
        return;
    }
    // The chunks already stored are indexed later, page by page (buildWordIndex).
    wordIndex_ = transaction([&] {
        const std::int64_t last = firstInt64(prepare("SELECT COALESCE(MAX(id), 0) FROM chunks"));
        return exec(kCreateTable) && exec(kCreateTrigger) &&
               setMetaValueLocked(kTargetKey, std::to_string(last)) && setMetaValueLocked(kBuiltKey, "0");
    });
    if (!wordIndex_) log("Orvane: the word index could not be made; words are searched among meaning's candidates only");
}

bool IndexStore::Impl::indexChunkWordsLocked(std::int64_t chunkId, std::string_view text) {
    if (!wordIndex_) return true;
    Statement insert = cached("INSERT INTO chunks_fts(rowid, text) VALUES(?1, ?2)");
    if (!insert) return false;
    const std::string words = wordIndexText(text);
    insert.bindInt64(1, chunkId);
    insert.bindTextInPlace(2, words);
    return stepWrite(insert);
}

IndexStore::WordIndexBuild IndexStore::wordIndexBuild() {
    return impl_->onQueue([&] {
        WordIndexBuild build;
        if (!impl_->wordIndex_) return build;
        const std::int64_t target = parsedCount(impl_->metaValueLocked(kTargetKey));
        const std::int64_t built = parsedCount(impl_->metaValueLocked(kBuiltKey));
        if (built >= target) return build;
        Statement count = impl_->prepare("SELECT COUNT(*) FROM chunks WHERE id > ?1 AND id <= ?2");
        if (!count) return build;
        count.bindInt64(1, built);
        count.bindInt64(2, target);
        build.remaining = firstInt64(std::move(count));
        build.total = build.remaining;
        if (Statement done = impl_->prepare("SELECT COUNT(*) FROM chunks WHERE id <= ?1")) {
            done.bindInt64(1, built);
            build.total += firstInt64(std::move(done));
        }
        // A build with nothing left to read is finished at once.
        if (build.remaining == 0) impl_->setMetaValueLocked(kBuiltKey, std::to_string(target));
        return build;
    });
}

bool IndexStore::buildWordIndex(const std::function<bool(std::int64_t done, std::int64_t total)>& progress) {
    const WordIndexBuild start = wordIndexBuild();
    if (start.remaining == 0) return true;
    std::int64_t done = start.total - start.remaining;
    for (;;) {
        if (progress && !progress(done, start.total)) return false;
        // One page: its words and the mark of how far the build has come, together.
        const std::optional<int> page = impl_->onQueue([&]() -> std::optional<int> {
            const std::int64_t target = parsedCount(impl_->metaValueLocked(kTargetKey));
            const std::int64_t built = parsedCount(impl_->metaValueLocked(kBuiltKey));
            if (built >= target) return 0;
            int rows = 0;
            const bool written = impl_->transaction([&] {
                Statement read = impl_->prepare("SELECT id, text FROM chunks WHERE id > ?1 AND id <= ?2 ORDER BY id LIMIT " +
                                                std::to_string(kBuildPageRows));
                if (!read) return false;
                read.bindInt64(1, built);
                read.bindInt64(2, target);
                std::int64_t reached = target;
                while (read.stepRow()) {
                    reached = read.int64At(0);
                    if (!impl_->indexChunkWordsLocked(reached, read.textAt(1))) return false;
                    ++rows;
                }
                read.finalize();
                if (rows < kBuildPageRows) reached = target;
                return impl_->setMetaValueLocked(kBuiltKey, std::to_string(reached));
            });
            if (!written) return std::nullopt;
            return rows;
        });
        if (!page) {
            log("Orvane: building the word index stopped on a failed write; it goes on at the next launch");
            return false;
        }
        if (*page == 0) break;
        done += *page;
        if (*page < kBuildPageRows) break;
    }
    if (progress) progress(start.total, start.total);
    log("Orvane: the word index holds every chunk (", start.total, ")");
    return true;
}

bool IndexStore::repairWordIndex() {
    return impl_->onQueue([&] {
        if (impl_->readOnly_) return false;
        if (impl_->wordIndex_) {
            const std::int64_t target = parsedCount(impl_->metaValueLocked(kTargetKey));
            const std::int64_t built = parsedCount(impl_->metaValueLocked(kBuiltKey));
            // A build under way has not indexed everything yet: nothing to compare.
            if (built < target) return false;
            // Both counts read small tables: the chunks' file index and the
            // word index's table of lengths, one short row per chunk.
            const std::int64_t chunks = firstInt64(impl_->prepare("SELECT COUNT(*) FROM chunks"));
            const std::int64_t indexed = firstInt64(impl_->prepare("SELECT COUNT(*) FROM chunks_fts_docsize"));
            if (chunks == indexed) return false;
            log("Orvane: the word index holds ", indexed, " entries for ", chunks, " chunks \u2014 building it again");
        }
        // Made afresh, it is built again from every chunk.
        const bool remade = impl_->transaction([&] {
            return impl_->exec("DROP TRIGGER IF EXISTS chunks_fts_delete") &&
                   impl_->exec("DROP TABLE IF EXISTS chunks_fts");
        });
        if (!remade) return false;
        impl_->ensureWordIndexLocked();
        return impl_->wordIndex_;
    });
}

std::vector<WordCandidateRow> IndexStore::wordCandidates(const std::string& matchExpression,
                                                         const std::optional<std::vector<std::int64_t>>& among,
                                                         int perFile, int limit, int scanLimit) {
    if (matchExpression.empty() || limit <= 0 || (among && among->empty())) return {};
    return impl_->onQueue([&] {
        std::vector<WordCandidateRow> rows;
        if (!impl_->wordIndex_) return rows;
        // First the chunks and their files only, a few of each file: the scan
        // reads one row of the chunks per match, nothing of its text.
        Statement scan = impl_->prepare(
            "SELECT c.id, c.file_id FROM chunks_fts JOIN chunks c ON c.id = chunks_fts.rowid\n"
            "WHERE chunks_fts MATCH ?1 LIMIT " + std::to_string(scanLimit));
        if (!scan) return rows;
        scan.bindText(1, matchExpression);
        const std::unordered_set<std::int64_t> allowed = among ? std::unordered_set<std::int64_t>(among->begin(), among->end())
                                                               : std::unordered_set<std::int64_t>{};
        std::unordered_map<std::int64_t, int> perFileCount;
        std::vector<std::int64_t> kept;
        while (static_cast<int>(kept.size()) < limit && scan.stepRow()) {
            const std::int64_t fileId = scan.int64At(1);
            if (among && !allowed.count(fileId)) continue;
            int& count = perFileCount[fileId];
            if (count >= perFile) continue;
            ++count;
            kept.push_back(scan.int64At(0));
        }
        scan.finalize();
        if (kept.empty()) return rows;
        // Then what search shows them by, for the chunks of present files.
        Statement read = impl_->prepare(
            "SELECT c.id, c.file_id, f.path, c.text, c.locator, c.vector\n"
            "FROM chunks c JOIN files f ON f.id = c.file_id LEFT JOIN folders fo ON fo.id = f.folder_id\n"
            "WHERE c.id IN (" + joinedIds(kept) + ") AND f.missing = 0 AND " + std::string(kLiveFileCondition) +
            "\nORDER BY c.id");
        while (read && read.stepRow()) {
            const auto blob = read.blobAt(5);
            rows.push_back({read.int64At(0), read.int64At(1), read.textAt(2), read.textAt(3), read.optionalIntAt(4),
                            Bytes(blob.begin(), blob.end())});
        }
        return rows;
    });
}

std::vector<std::pair<std::string, std::int64_t>> IndexStore::wordIndexTerms(const std::string& from,
                                                                               const std::string& before) {
    return impl_->onQueue([&] {
        std::vector<std::pair<std::string, std::int64_t>> terms;
        if (!impl_->wordIndex_) return terms;
        if (!impl_->wordVocabulary_) {
            impl_->wordVocabulary_ =
                impl_->exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp.chunks_words USING fts5vocab(main, chunks_fts, row)");
            if (!impl_->wordVocabulary_) return terms;
        }
        Statement stmt = impl_->prepare("SELECT term, doc FROM temp.chunks_words WHERE term >= ?1 AND term < ?2");
        if (!stmt) return terms;
        stmt.bindText(1, from);
        stmt.bindText(2, before);
        while (stmt.stepRow()) terms.emplace_back(stmt.textAt(0), stmt.int64At(1));
        return terms;
    });
}

}  // namespace orvane
