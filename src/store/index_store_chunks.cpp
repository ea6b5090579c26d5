// Chunks, vectors and image features: the bulk loads for the in-memory indexes,
// look-ups for search hits, counts, and rewriting vectors for a new embedder.

#include "store/index_store_chunks.h"
#include "store/store_internal.h"

#include "base/log.h"
#include "store/vector_blob.h"

namespace orvane {

namespace {

// Rows per page of the chunk-vector load: short enough that other store users
// get the queue between pages during the launch load.
constexpr int kChunkPageRows = 2000;

// LEFT JOIN keeps files whose folder_id matches no folder, with the fo columns NULL. A query that
// adds this text must call the files table f.
constexpr std::string_view kLiveFilesJoin = "LEFT JOIN folders fo ON fo.id = f.folder_id";

}  // namespace

ChunksFacet IndexStore::chunksFacet() { return ChunksFacet(*impl_); }

// Walks the chunks by id in pages: each page is copied out on the queue, then handed to the
// callback off it. With ids 1 to 4500 and pages of 2000 rows, the reads end at 2000, 4000 and
// 4500, and the last one meets the upper bound. A failed prepare ends the load early, without a
// report to the caller.
void ChunksFacet::loadAllChunks(const std::function<void(const ChunkVectorRow&)>& callback) {
    // The bound is taken once, so chunks added during the load with higher ids are left out and
    // cannot keep the loop running. It is 0 for an empty table and when the query fails.
    const std::int64_t upperBound = impl_->onQueue([&]() -> std::int64_t {
        Statement stmt = impl_->prepare("SELECT COALESCE(MAX(id), 0) FROM chunks");
        if (!stmt || !stmt.stepRow()) return 0;
        return stmt.int64At(0);
    });
    if (upperBound < 1) return;

    // One page: the rows' fixed fields, and every vector and path packed into one
    // buffer each, so a page costs a handful of allocations, not one per row.
    struct PageRow {
        // Positions are stored instead of pointers because paths and vectors may move in memory as
        // they grow. If the first row has a 10-byte path and a 1536-byte vector, the second row
        // starts at 10 and 1536.
        std::int64_t chunkId, fileId;
        std::size_t pathStart, pathLength, vectorStart, vectorLength;
    };
    std::vector<PageRow> rows;
    std::string paths;
    Bytes vectors;
    // Highest chunk id read so far. Each page continues after it, so rows deleted or added between
    // pages do not shift the next page as an OFFSET would.
    std::int64_t lastSeen = 0;
    const std::string sql =
        "SELECT c.id, c.file_id, f.path, c.vector\nFROM chunks c JOIN files f ON f.id = c.file_id\n" +
        std::string(kLiveFilesJoin) + "\nWHERE c.id > ?1 AND c.id <= ?2 AND " + std::string(kLiveFileCondition) +
        "\nORDER BY c.id LIMIT " + std::to_string(kChunkPageRows);
    for (;;) {
        // Clearing keeps the capacity, so later pages mostly reuse the memory of the first.
        rows.clear();
        paths.clear();
        vectors.clear();
        // Counts the rows read, not the rows kept. A page in which each vector is empty still
        // gives a count above 0, so the loop goes on to the next page.
        const int counted = impl_->onQueue([&] {
            int count = 0;
            Statement stmt = impl_->prepare(sql);
            if (!stmt) return 0;
            stmt.bindInt64(1, lastSeen);
            stmt.bindInt64(2, upperBound);
            while (stmt.stepRow()) {
                ++count;
                // Moved forward before the blob is checked, so a skipped row also counts as
                // passed. Otherwise a page of nothing but empty vectors would be read again
                // without end.
                lastSeen = stmt.int64At(0);
                const auto blob = stmt.blobAt(3);
                if (blob.empty()) {
                    log("Orvane: chunk ", lastSeen, " has an empty vector \u2014 skipped");
                    continue;
                }
                const std::string path = stmt.textAt(2);
                rows.push_back({lastSeen, stmt.int64At(1), paths.size(), path.size(), vectors.size(), blob.size()});
                paths += path;
                vectors.insert(vectors.end(), blob.begin(), blob.end());
            }
            return count;
        });
        for (const auto& row : rows) {
            // The path and vector are views into the page buffers and are valid only during the
            // callback, as the next page overwrites them. A callback that needs them longer must
            // copy them.
            callback(ChunkVectorRow{row.chunkId, row.fileId,
                                    std::string_view(paths).substr(row.pathStart, row.pathLength),
                                    std::span<const std::uint8_t>(vectors.data() + row.vectorStart, row.vectorLength)});
        }
        // If the chunk with the highest id belongs to a file the query filters out, lastSeen stays
        // below the bound. One more read then finds no rows, and the zero count ends the loop.
        if (counted == 0 || lastSeen >= upperBound) break;
    }
}

// Reads everything in one queue call, so other store calls wait until the last callback returns.
// The query has no ORDER BY, so callers must not rely on the order of rows.
void ChunksFacet::loadAllChunkTexts(const std::function<void(const ChunkTextRow&)>& callback) {
    impl_->onQueue([&] {
        Statement stmt =
            impl_->prepare("SELECT c.id, c.file_id, f.path, c.text\nFROM chunks c JOIN files f ON f.id = c.file_id\n" +
                           std::string(kLiveFilesJoin) + "\nWHERE " + std::string(kLiveFileCondition));
        while (stmt && stmt.stepRow()) {
            callback(ChunkTextRow{stmt.int64At(0), stmt.int64At(1), stmt.textAt(2), stmt.textAt(3)});
        }
    });
}

void ChunksFacet::loadAllImageFeatures(const std::function<void(const ImageFeatureRow&)>& callback) {
    impl_->onQueue([&] {
        Statement stmt = impl_->prepare(
            "SELECT imf.file_id, f.path, imf.vector\nFROM image_features imf JOIN files f ON f.id = imf.file_id\n" +
            std::string(kLiveFilesJoin) + "\nWHERE " + std::string(kLiveFileCondition));
        while (stmt && stmt.stepRow()) {
            const auto blob = stmt.blobAt(2);
            // A blob with no usable dimension is passed over before floatsFromBlob sees it, and
            // the other images still load.
            if (vectorBlobDimension(blob) == 0) continue;
            callback(ImageFeatureRow{stmt.int64At(0), stmt.textAt(1), floatsFromBlob(blob)});
        }
    });
}

StoreStatus ChunksFacet::setImageFeature(std::int64_t fileId, std::span<const float> vector) {
    return impl_->writing([&] {
        // OR REPLACE removes a row that conflicts on a unique key and inserts the new one in its
        // place.
        Statement stmt = impl_->prepare("INSERT OR REPLACE INTO image_features(file_id, vector) VALUES(?, ?)");
        if (!stmt) return false;
        stmt.bindInt64(1, fileId);
        stmt.bindBlob(2, vectorBlob(vector));
        return impl_->stepWrite(stmt);
    });
}

// Ids without a row are absent from the map, and an id given twice yields one entry. Callers must
// look ids up rather than expect one result per id.
std::map<std::int64_t, std::string> ChunksFacet::chunkTexts(const std::vector<std::int64_t>& ids) {
    if (ids.empty()) return {};
    return impl_->onQueue([&] {
        std::map<std::int64_t, std::string> result;
        Statement stmt = impl_->prepare("SELECT id, text FROM chunks WHERE id IN (" + joinedIds(ids) + ")");
        while (stmt && stmt.stepRow()) result[stmt.int64At(0)] = stmt.textAt(1);
        return result;
    });
}

std::map<std::int64_t, ChunkPassage> ChunksFacet::chunkPassages(const std::vector<std::int64_t>& ids) {
    if (ids.empty()) return {};
    return impl_->onQueue([&] {
        std::map<std::int64_t, ChunkPassage> result;
        Statement stmt = impl_->prepare("SELECT id, text, locator FROM chunks WHERE id IN (" + joinedIds(ids) + ")");
        while (stmt && stmt.stepRow()) result[stmt.int64At(0)] = {stmt.textAt(1), stmt.optionalIntAt(2)};
        return result;
    });
}

// Matches the end of the whole path, not a file name: "notes.md" also finds "/a/mynotes.md". There
// is no live-file condition here, and when several files match, their chunks are mixed by ord.
std::vector<ChunkLocatorRow> ChunksFacet::chunkLocators(const std::string& pathSuffix) {
    return impl_->onQueue([&] {
        std::vector<ChunkLocatorRow> result;
        // "%" and "_" in the suffix keep their LIKE meaning on purpose.
        Statement stmt = impl_->prepare(
            "SELECT c.ord, c.locator, c.text FROM chunks c\nJOIN files f ON f.id = c.file_id\n"
            "WHERE f.path LIKE " +
            sqlLiteral("%" + pathSuffix) + "\nORDER BY c.ord");
        while (stmt && stmt.stepRow()) result.push_back({stmt.intAt(0), stmt.optionalIntAt(1), stmt.textAt(2)});
        return result;
    });
}

// Counts chunks of all files, so the number can be higher than the rows loadAllChunks delivers.
std::int64_t ChunksFacet::chunkRowCount() {
    return impl_->onQueue([&] { return firstInt64(impl_->prepare("SELECT COUNT(*) FROM chunks")); });
}

std::int64_t ChunksFacet::imageFeatureRowCount() {
    return impl_->onQueue([&] { return firstInt64(impl_->prepare("SELECT COUNT(*) FROM image_features")); });
}

std::int64_t ChunksFacet::searchableFileCount() {
    // A NULL content is left out too, because comparing NULL with '' is not true in SQL.
    return impl_->onQueue(
        [&] { return firstInt64(impl_->prepare("SELECT COUNT(*) FROM files WHERE missing = 0 AND content != ''")); });
}

// Widths are in bytes. Vectors of 1536, 1536 and 3072 bytes give 2, and a result above 1 means
// that vectors of different sizes are stored side by side.
std::int64_t ChunksFacet::distinctVectorWidths() {
    return impl_->onQueue([&] {
        return firstInt64(impl_->prepare("SELECT COUNT(DISTINCT length(vector)) FROM chunks WHERE vector IS NOT NULL"));
    });
}

std::int64_t ChunksFacet::countChunksWithVectorBytes(int byteLength) {
    return impl_->onQueue([&] {
        // The NULL test is needed because NULL != ?1 is not true in SQL. For 1536, chunks with
        // 1536 bytes, 3072 bytes and NULL give a count of 2.
        Statement stmt = impl_->prepare("SELECT COUNT(*) FROM chunks WHERE vector IS NULL OR length(vector) != ?1");
        if (stmt) stmt.bindInt(1, byteLength);
        return firstInt64(std::move(stmt));
    });
}

// Uses the same condition as countChunksWithVectorBytes. A chunk drops out once a vector of
// byteLength bytes is stored for it, so a caller can write a batch and ask again for the next. A
// vector of another length leaves the chunk in the result.
std::vector<ChunkNeedingVector> ChunksFacet::chunksWithVectorBytes(int byteLength, int limit) {
    return impl_->onQueue([&] {
        std::vector<ChunkNeedingVector> result;
        Statement stmt =
            impl_->prepare("SELECT id, text FROM chunks\nWHERE vector IS NULL OR length(vector) != ?1\nLIMIT " +
                           std::to_string(limit));
        if (!stmt) return result;
        stmt.bindInt(1, byteLength);
        while (stmt.stepRow()) result.push_back({stmt.int64At(0), stmt.textAt(1)});
        return result;
    });
}

StoreStatus ChunksFacet::updateChunkVectors(const std::vector<VectorUpdate>& updates) {
    return impl_->writing([&] {
        Statement stmt = impl_->prepare("UPDATE chunks SET vector = ?1 WHERE id = ?2");
        if (!stmt) return false;
        bool allWritten = true;
        for (const auto& update : updates) {
            // SQLite refuses new bindings on a statement that has been stepped and not reset.
            stmt.reset();
            stmt.bindBlob(1, vectorBlob(update.vector));
            stmt.bindInt64(2, update.chunkId);
            // stepWrite stands on the left so that it runs even after an earlier failure; the
            // other way round, && would skip the remaining rows.
            allWritten = impl_->stepWrite(stmt) && allWritten;
        }
        return allWritten;
    });
}

// The vectors and the embedder id change together, so a reader does not find new vectors under the
// old id. Each exit after beginWrite must commit or roll back, or the transaction would stay open
// on the connection.
StoreStatus ChunksFacet::applyReembedding(const std::vector<VectorUpdate>& updates, const std::string& embedderId) {
    return impl_->writing([&] {
        // IMMEDIATE takes the write lock before the first update. Without the
        // transaction the updates could not be undone, so its failure is final.
        if (!impl_->beginWrite()) return false;
        Statement stmt = impl_->prepare("UPDATE chunks SET vector = ?1 WHERE id = ?2");
        if (!stmt) {
            impl_->rollback();
            return false;
        }
        for (const auto& update : updates) {
            stmt.reset();
            stmt.clearBindings();
            stmt.bindBlob(1, vectorBlob(update.vector));
            stmt.bindInt64(2, update.chunkId);
            if (!impl_->stepWrite(stmt)) {
                // The statement is finished before the rollback, so it is no longer active when
                // the transaction ends.
                stmt.finalize();
                impl_->rollback();
                return false;
            }
        }
        // Finished before the commit for the same reason.
        stmt.finalize();
        if (!impl_->setMetaValueLocked("activeEmbedder", embedderId)) {
            impl_->rollback();
            return false;
        }
        // The caller takes true to mean the index now belongs to the new embedder.
        return impl_->commitOrRollback();
    });
}

}  // namespace orvane
