// The full-text word index beside the chunks: its table, written in each chunk
// write's transaction; the one build for an index that had none, page by page;
// its repair; the word candidates of a search; and the library's own words,
// which "did you mean" draws on.
//
// The table indexes which words each chunk holds (wordIndexText) under the
// chunk's id, not where in it, and keeps no copy of them: the chunk's text is
// stored once, in its row. A trigger removes the words with their chunk,
// whatever connection of the store deletes it, by handing the index the same
// words again (the SQL function word_index_text). A build covers the chunks that were there when the table
// was made, ids up to "wordIndexTarget"; it has reached "wordIndexBuiltThrough".
// Later chunks have higher ids (the ids are never reused) and are written with
// their words.

#include "store/index_store_words.h"
#include "store/store_internal.h"

#include "base/log.h"
#include "base/thread_pool.h"
#include "store/index_store_files.h"
#include "store/word_index.h"

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <unordered_set>

namespace orvane {

namespace {

constexpr const char* kTargetKey = "wordIndexTarget";
constexpr const char* kBuiltKey = "wordIndexBuiltThrough";
// Chunks read and indexed per transaction of a build: short enough that the
// indexer and searches get the store between pages.
constexpr int kBuildPageRows = 2000;
// Matches counted of each expression of a search, to take the rarest first.
constexpr std::int64_t kCommonMatches = 2000;
// Matches of one file read past before the index is asked for the next file's.
constexpr int kMatchesReadPast = 64;
// A write of fewer chunks than this makes their words on its own thread,
// before the writer's turn; handing so few out would cost more than it spares.
constexpr std::size_t kChunksMadeInPlace = 128;

// Every letter, mark and number is part of a word; case is folded, accents kept
// ("café" is not "cafe", as in the literal search). No positions are kept
// (detail none): a chunk's words are written once each, a phrase is told from
// the text, and writing a chunk costs the index a fraction of the work.
constexpr const char* kCreateTable =
    "CREATE VIRTUAL TABLE IF NOT EXISTS chunks_fts USING fts5(text, content = '', detail = none, "
    "tokenize = \"unicode61 remove_diacritics 0 categories 'L* N* Co M*'\")";
// What the table's statement of the present form holds.
constexpr const char* kFormMark = "detail = none";
// Only a chunk the index holds (it has a length row) is taken out of it: one
// deleted before a build reached it has nothing there to remove.
constexpr const char* kCreateTrigger =
    "CREATE TRIGGER IF NOT EXISTS chunks_fts_delete AFTER DELETE ON chunks\n"
    "WHEN EXISTS (SELECT 1 FROM chunks_fts_docsize WHERE id = old.id) BEGIN\n"
    "    INSERT INTO chunks_fts(chunks_fts, rowid, text) VALUES('delete', old.id, word_index_text(old.text));\nEND";

// The files with text whose chunks are not known to hold every word of it. A
// store that had no such list lists every file with text, so all are read until
// written again. Listed anew: a file row written with text (by the store's
// writes, unless they checked its chunks), its text changed, a chunk of it
// removed or changed.
constexpr const char* kCoverageTable = "word_index_partial";
// The trigger that listed every new file row, which an earlier form had.
constexpr const char* kEarlierInsertTrigger = "word_index_partial_insert";
constexpr const char* kCreateCoverage[] = {
    "CREATE TABLE IF NOT EXISTS word_index_partial(file_id INTEGER PRIMARY KEY)",
    "CREATE TRIGGER IF NOT EXISTS word_index_partial_text AFTER UPDATE OF content ON files WHEN new.content <> '' BEGIN\n"
    "    INSERT OR IGNORE INTO word_index_partial(file_id) VALUES(new.id);\nEND",
    "CREATE TRIGGER IF NOT EXISTS word_index_partial_delete AFTER DELETE ON files BEGIN\n"
    "    DELETE FROM word_index_partial WHERE file_id = old.id;\nEND",
    "CREATE TRIGGER IF NOT EXISTS word_index_partial_chunk AFTER DELETE ON chunks BEGIN\n"
    "    INSERT OR IGNORE INTO word_index_partial(file_id) VALUES(old.file_id);\nEND",
    "CREATE TRIGGER IF NOT EXISTS word_index_partial_chunk_text AFTER UPDATE OF text, file_id ON chunks BEGIN\n"
    "    INSERT OR IGNORE INTO word_index_partial(file_id) VALUES(old.file_id);\n"
    "    INSERT OR IGNORE INTO word_index_partial(file_id) VALUES(new.file_id);\nEND",
    "INSERT OR IGNORE INTO word_index_partial(file_id) SELECT id FROM files WHERE content <> ''",
};
// A word that more chunks than this hold narrows the literal search too little
// for what finding its files costs; the files' texts are read instead.
constexpr std::int64_t kNarrowingMatches = 50000;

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

bool IndexStore::Impl::wordIndexOfEarlierFormLocked() {
    Statement table = prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'chunks_fts'");
    return table && table.stepRow() && table.textAt(0).find(kFormMark) == std::string::npos;
}

bool IndexStore::Impl::remakeWordIndexLocked() {
    const bool dropped = transaction([&] {
        return exec("DROP TRIGGER IF EXISTS chunks_fts_delete") && exec("DROP TABLE IF EXISTS chunks_fts");
    });
    if (!dropped) return false;
    wordIndex_ = false;
    ensureWordIndexLocked();
    return wordIndex_;
}

void addWordIndexFunction(sqlite3* db) {
    constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    const auto words = [](sqlite3_context* context, int, sqlite3_value** values) {
        const auto* text = sqlite3_value_text(values[0]);
        if (!text) {
            sqlite3_result_null(context);
            return;
        }
        std::string out = wordIndexText(std::string_view(reinterpret_cast<const char*>(text),
                                                         static_cast<std::size_t>(sqlite3_value_bytes(values[0]))));
        sqlite3_result_text(context, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
    };
    sqlite3_create_function_v2(db, "word_index_text", 1, flags, nullptr, words, nullptr, nullptr, nullptr);
}

void IndexStore::Impl::ensureWordIndexLocked() {
    if (wordIndexTableExistsLocked()) {
        // An index of an earlier form (positions, or a copy of each text) would
        // be handed this form's words when a chunk is deleted, which do not
        // undo what it holds: it is made again before anything is written, and
        // built again like a new one. A file that cannot be written keeps it.
        if (!readOnly_ && wordIndexOfEarlierFormLocked()) {
            log("Orvane: the word index is of an earlier form \u2014 building it again");
            if (remakeWordIndexLocked()) return;
        }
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

void IndexStore::Impl::ensureWordCoverageLocked() {
    Statement exists = prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1");
    if (!exists) return;
    exists.bindText(1, kCoverageTable);
    wordCoverage_ = firstInt64(std::move(exists)) > 0;
    if (wordCoverage_ && !readOnly_) {
        Statement trigger = prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name = ?1");
        if (!trigger) return;
        trigger.bindText(1, kEarlierInsertTrigger);
        if (firstInt64(std::move(trigger)) > 0) exec(std::string("DROP TRIGGER IF EXISTS ") + kEarlierInsertTrigger);
    }
    if (wordCoverage_ || readOnly_ || !wordIndex_) return;
    wordCoverage_ = transaction([&] {
        return std::all_of(std::begin(kCreateCoverage), std::end(kCreateCoverage), [&](const char* sql) { return exec(sql); });
    });
}

bool IndexStore::Impl::listWordsNotKnownHeldLocked(std::int64_t fileId) {
    if (!wordCoverage_) return true;
    Statement list = cached("INSERT OR IGNORE INTO word_index_partial(file_id) VALUES(?1)");
    if (!list) return false;
    list.bindInt64(1, fileId);
    return stepWrite(list);
}

std::optional<std::vector<std::int64_t>> IndexStore::Impl::filesThatMayHoldLocked(
    const std::vector<std::string>& expressions) {
    if (!wordIndex_ || !wordCoverage_ || expressions.empty()) return std::nullopt;
    // Chunks the build has not reached yet are not in the index.
    if (parsedCount(metaValueLocked(kBuiltKey)) < parsedCount(metaValueLocked(kTargetKey))) return std::nullopt;
    Statement count = cached(
        "SELECT COUNT(*) FROM (SELECT rowid FROM chunks_fts WHERE chunks_fts MATCH ?1 LIMIT ?2)");
    if (!count) return std::nullopt;
    const std::string* rarest = nullptr;
    std::int64_t fewest = kNarrowingMatches + 1;
    for (const std::string& expression : expressions) {
        count.reset();
        count.bindText(1, expression);
        count.bindInt64(2, kNarrowingMatches + 1);
        if (count.step() != SQLITE_ROW) {
            count.reset();
            return std::nullopt;
        }
        if (const std::int64_t matches = count.int64At(0); matches < fewest) {
            fewest = matches;
            rarest = &expression;
        }
    }
    count.reset();
    if (!rarest) return std::nullopt;
    std::vector<std::int64_t> files;
    Statement holding = prepare(
        "SELECT DISTINCT c.file_id FROM chunks_fts JOIN chunks c ON c.id = chunks_fts.rowid WHERE chunks_fts MATCH ?1");
    if (!holding) return std::nullopt;
    holding.bindText(1, *rarest);
    int step = SQLITE_ROW;
    while ((step = holding.step()) == SQLITE_ROW) files.push_back(holding.int64At(0));
    if (step != SQLITE_DONE) return std::nullopt;
    Statement partial = prepare("SELECT file_id FROM word_index_partial");
    if (!partial) return std::nullopt;
    while ((step = partial.step()) == SQLITE_ROW) files.push_back(partial.int64At(0));
    if (step != SQLITE_DONE) return std::nullopt;
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

bool IndexStore::Impl::indexChunkWordsLocked(std::int64_t chunkId, std::string_view text) {
    return !wordIndex_ || insertChunkWordsLocked(chunkId, wordIndexText(text));
}

bool IndexStore::Impl::insertChunkWordsLocked(std::int64_t chunkId, const std::string& words) {
    if (!wordIndex_) return true;
    Statement insert = cached("INSERT INTO chunks_fts(rowid, text) VALUES(?1, ?2)");
    if (!insert) return false;
    insert.bindInt64(1, chunkId);
    insert.bindTextInPlace(2, words);
    return stepWrite(insert);
}

namespace {

// Runs `each(i)` for every file of `files`, on the process's pool when they
// are worth it: threads started for each write, as they were, cost the kernel
// more in their starts and ends than they spared.
void forEachFileOnThreads(const std::vector<FileWrite>& files, const std::function<void(std::size_t)>& each) {
    std::size_t chunks = 0;
    for (const auto& file : files) chunks += file.chunks.size();
    if (files.size() < 2 || chunks < kChunksMadeInPlace) {
        for (std::size_t i = 0; i < files.size(); ++i) each(i);
        return;
    }
    ThreadPool::shared().parallelFor(files.size(), each);
}

}  // namespace

FilesFacet::ChunkWords FilesFacet::wordsOfChunks(const std::vector<FileWrite>& files) {
    std::vector<std::vector<std::string>> words(files.size());
    forEachFileOnThreads(files, [&](std::size_t i) {
        words[i].reserve(files[i].chunks.size());
        for (const auto& chunk : files[i].chunks) words[i].push_back(wordIndexText(chunk.text));
    });
    return words;
}

std::vector<bool> chunksHoldEveryWordOf(const std::vector<FileWrite>& files,
                                        const std::vector<std::vector<std::string>>& words) {
    std::vector<char> hold(files.size(), 0);
    // What the one who cut the chunks knew is taken as it is; the rest are split into words here.
    bool splitHere = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].chunksHoldEveryWord) hold[i] = i < words.size() && *files[i].chunksHoldEveryWord;
        else splitHere = true;
    }
    if (!splitHere) return std::vector<bool>(hold.begin(), hold.end());
    forEachFileOnThreads(files, [&](std::size_t i) {
        if (!files[i].chunksHoldEveryWord) hold[i] = i < words.size() && chunksHoldEveryWord(files[i].content, words[i]);
    });
    return std::vector<bool>(hold.begin(), hold.end());
}

WordIndexFacet IndexStore::wordIndexFacet() { return WordIndexFacet(*impl_); }

WordIndexFacet::WordIndexBuild WordIndexFacet::wordIndexBuild() {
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

StoreStatus WordIndexFacet::buildWordIndex(const std::function<bool(std::int64_t done, std::int64_t total)>& progress) {
    const WordIndexBuild start = wordIndexBuild();
    if (start.remaining == 0) return StoreStatus::ok();
    std::int64_t done = start.total - start.remaining;
    for (;;) {
        if (progress && !progress(done, start.total)) return StoreStatus::ok();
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
            const StoreStatus failure = impl_->onQueue([&] { return impl_->statusOf(false); });
            log("Orvane: building the word index stopped on a failed write; it goes on at the next launch");
            return failure;
        }
        if (*page == 0) break;
        done += *page;
        if (*page < kBuildPageRows) break;
    }
    if (progress) progress(start.total, start.total);
    log("Orvane: the word index holds every chunk (", start.total, ")");
    return StoreStatus::ok();
}

StoreStatus WordIndexFacet::repairWordIndex() {
    return impl_->onQueue([&] {
        if (impl_->readOnly_) return StoreStatus::ok();
        // One that could not be made at open is tried again.
        if (impl_->wordIndex_) {
            const std::int64_t target = parsedCount(impl_->metaValueLocked(kTargetKey));
            const std::int64_t built = parsedCount(impl_->metaValueLocked(kBuiltKey));
            // A build under way has not indexed everything yet: nothing to compare.
            if (built < target) return StoreStatus::ok();
            // Both counts read small tables: the chunks' file index and the
            // word index's table of lengths, one short row per chunk.
            const std::int64_t chunks = firstInt64(impl_->prepare("SELECT COUNT(*) FROM chunks"));
            const std::int64_t indexed = firstInt64(impl_->prepare("SELECT COUNT(*) FROM chunks_fts_docsize"));
            if (chunks == indexed) return StoreStatus::ok();
            log("Orvane: the word index holds ", indexed, " entries for ", chunks, " chunks \u2014 building it again");
        }
        // Made afresh, it is built again from every chunk.
        return impl_->statusOf(impl_->remakeWordIndexLocked());
    });
}

std::vector<WordCandidateRow> WordIndexFacet::wordCandidates(const std::vector<std::string>& matchExpressions,
                                                             const std::optional<std::vector<std::int64_t>>& among,
                                                         int perFile, int fileLimit, int lookupLimit,
                                                         const ChunkFileLookup& known,
                                                         const std::unordered_set<std::int64_t>& held) {
    if (matchExpressions.empty() || fileLimit <= 0 || perFile <= 0 || (among && among->empty())) return {};
    return impl_->onQueue([&] {
        std::vector<WordCandidateRow> rows;
        if (!impl_->wordIndex_) return rows;
        Statement after = impl_->cached("SELECT rowid FROM chunks_fts WHERE chunks_fts MATCH ?1 AND rowid > ?2");
        Statement within = impl_->cached(
            "SELECT rowid FROM chunks_fts WHERE chunks_fts MATCH ?1 AND rowid >= ?2 AND rowid <= ?3");
        Statement fileOf = impl_->cached("SELECT file_id FROM chunks WHERE id = ?1");
        Statement span = impl_->cached("SELECT MIN(id), MAX(id), COUNT(*) FROM chunks WHERE file_id = ?1");
        if (!after || !within || !fileOf || !span) return rows;

        // A file's chunks are written together, so their ids are one unbroken
        // run but where the file was put together otherwise (then `whole` is false).
        struct Span {
            std::int64_t first = 0, last = -1;
            bool whole = false;
        };
        const auto spanOf = [&](std::int64_t fileId) {
            span.reset();
            span.bindInt64(1, fileId);
            Span out;
            if (span.stepRow() && !span.isNull(0)) {
                out.first = span.int64At(0);
                out.last = span.int64At(1);
                out.whole = span.int64At(2) == out.last - out.first + 1;
            }
            return out;
        };
        // What the caller knows of a chunk spares the store's pages; the rest is read.
        const auto knownSpan = [&](std::int64_t chunkId) -> std::optional<ChunkFileSpan> {
            return known ? known(chunkId) : std::nullopt;
        };
        const auto fileOfChunk = [&](std::int64_t chunkId) -> std::optional<std::int64_t> {
            if (const auto span = knownSpan(chunkId)) return span->fileId;
            fileOf.reset();
            fileOf.bindInt64(1, chunkId);
            if (!fileOf.stepRow()) return std::nullopt;
            return fileOf.int64At(0);
        };

        // The rarest first, so that an expression fewer files match than the
        // walk takes has every one of them: by the chunks that match, counted up
        // to a bound (beyond it, a common one keeps its place).
        Statement count = impl_->cached(
            "SELECT COUNT(*) FROM (SELECT rowid FROM chunks_fts WHERE chunks_fts MATCH ?1 LIMIT ?2)");
        if (!count) return rows;
        std::vector<std::pair<std::int64_t, const std::string*>> byRarity;
        for (const std::string& expression : matchExpressions) {
            count.reset();
            count.bindText(1, expression);
            count.bindInt64(2, kCommonMatches);
            byRarity.emplace_back(count.stepRow() ? count.int64At(0) : 0, &expression);
        }
        count.reset();
        std::stable_sort(byRarity.begin(), byRarity.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

        std::unordered_set<std::int64_t> taken;
        std::vector<std::int64_t> kept;
        int lookups = 0;
        // The matches of `found` (stepped from the file's first) that are chunks
        // of `fileId`, at most perFile of them; then the match `found` stands
        // on, none when it has no more.
        const auto takeFile = [&](Statement& found, std::int64_t fileId, const Span& chunks,
                                  std::int64_t firstMatch) -> std::optional<std::int64_t> {
            int count = 0;
            std::optional<std::int64_t> at = firstMatch;
            while (at && *at <= chunks.last) {
                if (chunks.whole || fileOfChunk(*at) == fileId) {
                    kept.push_back(*at);
                    ++count;
                }
                if (count >= perFile) break;
                at = found.stepRow() ? std::optional<std::int64_t>(found.int64At(0)) : std::nullopt;
            }
            if (count > 0) taken.insert(fileId);
            return at;
        };
        const std::unordered_set<std::int64_t> allowed =
            among ? std::unordered_set<std::int64_t>(among->begin(), among->end()) : std::unordered_set<std::int64_t>{};
        // Few files to look in: each is asked for on its own.
        const bool fileByFile = among && static_cast<int>(allowed.size()) <= lookupLimit;
        std::vector<std::int64_t> amongSorted;
        if (fileByFile) {
            amongSorted.assign(allowed.begin(), allowed.end());
            std::sort(amongSorted.begin(), amongSorted.end());
        }

        for (const auto& [matches, expressionAt] : byRarity) {
            const std::string& expression = *expressionAt;
            if (static_cast<int>(taken.size()) >= fileLimit || lookups >= lookupLimit) break;
            if (fileByFile) {
                for (std::int64_t fileId : amongSorted) {
                    if (static_cast<int>(taken.size()) >= fileLimit || lookups >= lookupLimit) break;
                    if (taken.count(fileId)) continue;
                    const Span chunks = spanOf(fileId);
                    if (chunks.last < chunks.first) continue;
                    within.reset();
                    within.bindText(1, expression);
                    within.bindInt64(2, chunks.first);
                    within.bindInt64(3, chunks.last);
                    ++lookups;
                    if (within.stepRow()) takeFile(within, fileId, chunks, within.int64At(0));
                }
                continue;
            }
            // Every file in chunk-id order: from a file's first match on to the
            // first match after its last chunk. A file whose chunks are one run
            // is read past, a few matches at a time, so that the next file's
            // first match comes without asking the index again; a long run of
            // matches is skipped by asking.
            std::int64_t from = 0;
            // The match `after` stands on, past `from`, when `hasNext`.
            std::int64_t next = 0;
            bool hasNext = false;
            while (static_cast<int>(taken.size()) < fileLimit && lookups < lookupLimit) {
                ++lookups;
                if (!hasNext) {
                    after.reset();
                    after.bindText(1, expression);
                    after.bindInt64(2, from);
                    if (!after.stepRow()) break;
                    next = after.int64At(0);
                }
                const std::int64_t first = next;
                hasNext = false;
                const std::optional<ChunkFileSpan> held = knownSpan(first);
                const std::optional<std::int64_t> fileId = held ? std::optional(held->fileId) : fileOfChunk(first);
                if (!fileId) {
                    from = first;
                    continue;
                }
                const Span chunks = held ? Span{held->first, held->last, held->whole} : spanOf(*fileId);
                std::optional<std::int64_t> at = first;
                if (!taken.count(*fileId) && (!among || allowed.count(*fileId))) {
                    at = takeFile(after, *fileId, chunks, first);
                }
                if (!chunks.whole) {
                    from = first;
                    continue;
                }
                from = std::max(first, chunks.last);
                for (int read = 0; at && *at <= from && read < kMatchesReadPast; ++read) {
                    at = after.stepRow() ? std::optional<std::int64_t>(after.int64At(0)) : std::nullopt;
                }
                if (!at) break;  // no match after this file's
                if (*at > from) {
                    next = *at;
                    hasNext = true;
                }
            }
        }
        after.reset();
        within.reset();
        if (kept.empty()) return rows;
        // Then what search shows them by, for the chunks of present files; of
        // the chunks the caller holds, only their files, which are read from
        // the chunks' first page where their texts and vectors run on to more.
        // Which files are missing is read from the index that holds the flag:
        // a file row's flag stands after its text, and reading it there walks
        // every page of a long text.
        std::vector<std::int64_t> fresh, already;
        for (std::int64_t chunkId : kept) (held.count(chunkId) ? already : fresh).push_back(chunkId);
        const auto presentChunks = [](const std::string& columns, const std::vector<std::int64_t>& ids) {
            return "SELECT " + columns +
                   "\nFROM chunks c JOIN files f ON f.id = c.file_id LEFT JOIN folders fo ON fo.id = f.folder_id"
                   "\nWHERE c.id IN (" + joinedIds(ids) + ") AND " + std::string(kLiveFileCondition) +
                   "\n    AND c.file_id NOT IN (SELECT id FROM files WHERE (content = '') IN (0, 1) AND missing = 1)"
                   "\nORDER BY c.id";
        };
        if (!fresh.empty()) {
            Statement read = impl_->prepare(presentChunks("c.id, c.file_id, f.path, c.text, c.locator, c.vector", fresh));
            while (read && read.stepRow()) {
                const auto blob = read.blobAt(5);
                rows.push_back({read.int64At(0), read.int64At(1), read.textAt(2), read.textAt(3), read.optionalIntAt(4),
                                Bytes(blob.begin(), blob.end())});
            }
        }
        if (!already.empty()) {
            const std::size_t freshRows = rows.size();
            Statement read = impl_->prepare(presentChunks("c.id, c.file_id", already));
            while (read && read.stepRow()) rows.push_back({.chunkId = read.int64At(0), .fileId = read.int64At(1)});
            std::inplace_merge(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(freshRows), rows.end(),
                               [](const WordCandidateRow& a, const WordCandidateRow& b) { return a.chunkId < b.chunkId; });
        }
        return rows;
    });
}

std::vector<std::pair<std::string, std::int64_t>> WordIndexFacet::wordIndexTerms(const std::string& from,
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
