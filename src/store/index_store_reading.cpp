// Each file's reading state (waiting, skipped, confirmed by a pass, waiting for
// transcription) and its content fingerprint.

#include "base/file_name.h"
#include "store/index_store_fingerprints.h"
#include "store/index_store_reading.h"
#include "store/store_internal.h"

#include <algorithm>

namespace orvane {

namespace {

// Ids are pasted into the statement text, so a pass over tens of thousands of
// files needs a few dozen statements and no bound parameters.
constexpr std::size_t kRereadBatch = 900;
// 1,000 distinct ids take three statements, of 400, 400 and 200 ids.
constexpr std::size_t kCheckedBatch = 400;

// A file of `f` that the comic reader reads, by the extensions the readers name.
std::string comicCondition(const ExtractionFormats& formats) {
    // Starting from 0 (false) lets every extension be appended with OR; with no comic extensions
    // the condition stays "(0)" and matches no file. The brackets hold the ORs together when a
    // query joins the condition with AND. The query must name the files table `f`.
    std::string condition = "(0";
    for (const auto& extension : formats.comicExtensions) {
        condition += " OR lower(f.path) LIKE " + sqlLiteral("%." + extension);
    }
    return condition + ")";
}

// Extensions that are read although no reader's set names them: web links and
// TypeScript sources.
constexpr std::string_view kAlsoReadableExtensions[] = {"webloc", "url", "ts"};

// Hands `body` consecutive views into `ids` without copying them, so a view is good only while
// `ids` is alive and unchanged. 2,000 ids with a batch of 900 give 900, 900 and 200; no ids give
// no call. `batch` must be above zero, or the loop would not advance.
template <class F>
void forEachBatch(const std::vector<std::int64_t>& ids, std::size_t batch, F&& body) {
    for (std::size_t at = 0; at < ids.size(); at += batch) {
        const std::size_t count = std::min(batch, ids.size() - at);
        body(std::span<const std::int64_t>(ids.data() + at, count));
    }
}

// Expects the id in column 0 and the path in column 1, with parameters bound before the statement
// is handed over. A statement that could not be prepared gives an empty list, just as one without
// rows does.
std::vector<std::pair<std::int64_t, std::string>> idPathRows(Statement stmt) {
    std::vector<std::pair<std::int64_t, std::string>> rows;
    while (stmt && stmt.stepRow()) rows.emplace_back(stmt.int64At(0), stmt.textAt(1));
    return rows;
}

}  // namespace

// The facet works through this store's Impl, so it must not be used after the store is gone.
ReadingFacet IndexStore::readingFacet() { return ReadingFacet(*impl_); }

FingerprintsFacet IndexStore::fingerprintsFacet() { return FingerprintsFacet(*impl_); }

// Compares exactly, so `ext` has to come in lower case and without its dot, as from
// lowercasedExtension: "ts" is found in the list above, "TS" or ".ts" is not.
bool isReadableExtension(const ExtractionFormats& formats, const std::string& ext) {
    if (ext.empty()) return false;
    if (formats.supportedExtensions.contains(ext)) return true;
    if (std::find(std::begin(kAlsoReadableExtensions), std::end(kAlsoReadableExtensions), ext) !=
        std::end(kAlsoReadableExtensions)) {
        return true;
    }
    // The predicate is optional and asked last; without one, an extension that neither the set nor
    // the list names counts as unreadable.
    return formats.isTextLike && formats.isTextLike(ext);
}

// ---- Re-reading ----

StoreStatus ReadingFacet::markForReread(const std::vector<std::int64_t>& ids, RereadReason reason) {
    if (ids.empty()) return StoreStatus::ok();
    return impl_->writing([&] {
        const std::string reasonLiteral = sqlLiteral(rawValue(reason));
        // A batch that fails leaves the others queued.
        bool written = true;
        forEachBatch(ids, kRereadBatch, [&](std::span<const std::int64_t> batch) {
            // An mtime of 0 is the queue mark itself: pendingRereadIds finds files by it. `&=`
            // does not short-circuit, so a batch still runs after an earlier one has failed.
            written &= impl_->exec("UPDATE files SET mtime = 0, reread_reason = " + reasonLiteral + " WHERE id IN (" +
                                   joinedIds(batch) + ")");
        });
        return written;
    });
}

// Takes in blocked files and those waiting for transcription, which pendingRereadBreakdown leaves
// out, so this list can be longer than the sum of its groups.
std::vector<std::int64_t> ReadingFacet::pendingRereadIds() {
    return impl_->onQueue(
        [&] { return int64Column(impl_->prepare("SELECT id FROM files WHERE mtime = 0 AND missing = 0")); });
}

std::vector<RereadGroup> ReadingFacet::pendingRereadBreakdown() {
    return impl_->onQueue([&] {
        std::vector<RereadGroup> groups;
        // The IS NULL test is needed because in SQL NULL != 'permissionDenied' is not true, and
        // files without a skip reason would drop out of the count.
        Statement stmt = impl_->prepare(
            "SELECT reread_reason, COUNT(*) FROM files\nWHERE mtime = 0 AND missing = 0 AND transcription_pending = 0\n"
            "AND (skip_reason IS NULL OR skip_reason != 'permissionDenied')\n"
            "GROUP BY reread_reason ORDER BY COUNT(*) DESC");
        while (stmt && stmt.stepRow()) {
            RereadGroup group;
            if (auto text = stmt.optionalTextAt(0)) group.reason = rereadReason(*text);
            group.count = stmt.intAt(1);
            // NULL and unknown texts are separate SQL groups but the same absent reason.
            auto same = std::find_if(groups.begin(), groups.end(), [&](const RereadGroup& g) { return g.reason == group.reason; });
            if (same != groups.end()) same->count += group.count; else groups.push_back(group);
        }
        // Merging can upset the order the query gave: counts of 6 (a known reason), 5 (NULL) and 3
        // (an unknown text) become 6 and 8, and have to be turned round. Equal counts keep their
        // order.
        std::stable_sort(groups.begin(), groups.end(), [](const RereadGroup& a, const RereadGroup& b) { return a.count > b.count; });
        return groups;
    });
}

// Counts blocked files whether or not they are queued for reading; the queued ones among them are
// missing from pendingRereadBreakdown.
int ReadingFacet::blockedFileCount() {
    return impl_->onQueue([&] {
        return static_cast<int>(firstInt64(
            impl_->prepare("SELECT COUNT(*) FROM files WHERE missing = 0 AND skip_reason = 'permissionDenied'")));
    });
}

// The extension is tested here and not in SQL because the answer depends on the formats' set and
// predicate. Rows marked missing are included.
std::vector<std::int64_t> ReadingFacet::fileIdsUnreadableButNowSupported() {
    return impl_->onQueue([&] {
        std::vector<std::int64_t> ids;
        for (const auto& [id, path] :
             idPathRows(impl_->prepare("SELECT id, path FROM files WHERE skip_reason = 'unsupportedType'"))) {
            if (isReadableExtension(impl_->formats_, lowercasedExtension(path))) ids.push_back(id);
        }
        return ids;
    });
}

ComicWork ReadingFacet::comicIdsNeedingWork() {
    return impl_->onQueue([&] {
        const std::string comic = comicCondition(impl_->formats_);
        ComicWork work;
        // The join yields a row per chunk, hence DISTINCT. A single chunk with a locator takes the
        // file off this list: with 12 chunks, all 12 must lack one.
        work.backfill = int64Column(impl_->prepare(
            "SELECT DISTINCT f.id FROM files f JOIN chunks c ON c.file_id = f.id\nWHERE f.missing = 0 AND " +
            comic +
            " AND f.content != ''\n  AND NOT EXISTS (SELECT 1 FROM chunks c2 WHERE c2.file_id = f.id AND c2.locator IS "
            "NOT NULL)"));
        // Files with mtime 0 are left out because they are already queued for reading. The
        // opposite tests on content keep a file from being in both lists.
        work.neverRead =
            int64Column(impl_->prepare("SELECT f.id FROM files f\nWHERE f.missing = 0 AND " +
                                       comic + " AND f.content = '' AND f.mtime != 0"));
        return work;
    });
}

// Unlike the comic backfill, one chunk without a locator is enough to list a PDF, even if its
// other chunks have one.
std::vector<std::int64_t> ReadingFacet::fileIdsNeedingLocators() {
    return impl_->onQueue([&] {
        return int64Column(
            impl_->prepare("SELECT DISTINCT f.id FROM files f\nJOIN chunks c ON c.file_id = f.id\n"
                           "WHERE c.locator IS NULL AND f.missing = 0\n  AND lower(f.path) LIKE '%.pdf'"));
    });
}

// ---- Skip reasons, confirmation and transcription ----

StoreStatus ReadingFacet::setFileSkipReason(std::int64_t fileId, const std::optional<std::string>& reason) {
    return impl_->writing([&] {
        if (!reason) {
            return impl_->exec("UPDATE files SET skip_reason = NULL WHERE id = " + std::to_string(fileId));
        }
        // The reason is free text, so it is bound, not pasted into the statement as the id is
        // above.
        Statement stmt = impl_->prepare("UPDATE files SET skip_reason = ?1 WHERE id = ?2");
        if (!stmt) return false;
        stmt.bindText(1, *reason);
        stmt.bindInt64(2, fileId);
        return impl_->stepWrite(stmt);
    });
}

StoreStatus ReadingFacet::markFilesChecked(const std::vector<std::int64_t>& ids, double at) {
    if (ids.empty()) return StoreStatus::ok();
    // A pass names a file it checked and then stored twice; a row is rewritten
    // whole, text and all, so each is written once, in the table's order.
    std::vector<std::int64_t> unique = ids;
    // std::unique drops only neighbouring duplicates, so the sort must come first: 7, 3, 7 becomes
    // 3, 7, 7 and then 3, 7.
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    return impl_->writing([&] {
        const std::string time = sqlDouble(at);
        bool written = true;
        forEachBatch(unique, kCheckedBatch, [&](std::span<const std::int64_t> batch) {
            // The exec stands before `&& written` so that it runs even when an earlier batch
            // failed; the other way round, the first failure would skip the remaining batches.
            written =
                impl_->exec("UPDATE files SET last_checked = " + time + " WHERE id IN (" + joinedIds(batch) + ")") &&
                written;
        });
        return written;
    });
}

StoreStatus ReadingFacet::setFileTranscriptionPending(std::int64_t fileId, bool pending) {
    return impl_->writing([&] {
        const std::string flag = pending ? "1" : "0";
        // The condition leaves a row that already has the value unwritten.
        return impl_->exec("UPDATE files SET transcription_pending = " + flag +
                           " WHERE id = " + std::to_string(fileId) + " AND transcription_pending != " + flag);
    });
}

// Uses the same condition as transcriptionPendingFiles, so it gives the total from which that
// list's limit takes a part.
int ReadingFacet::transcriptionPendingCount() {
    return impl_->onQueue([&] {
        return static_cast<int>(
            firstInt64(impl_->prepare("SELECT COUNT(*) FROM files WHERE transcription_pending = 1 AND missing = 0")));
    });
}

std::vector<std::pair<std::int64_t, std::string>> ReadingFacet::transcriptionPendingFiles(int limit) {
    return impl_->onQueue([&] {
        // The lowest ids come first, so a repeated call returns the same files until their flag is
        // cleared or they go missing.
        Statement stmt = impl_->prepare(
            "SELECT id, path FROM files WHERE transcription_pending = 1 AND missing = 0 ORDER BY id LIMIT ?1");
        if (stmt) stmt.bindInt(1, limit);
        return idPathRows(std::move(stmt));
    });
}

// ---- Fingerprints ----

StoreStatus FingerprintsFacet::setFileFingerprint(std::int64_t fileId, const std::string& fingerprint) {
    return impl_->writing([&] {
        // IS NOT: storing the value the row has touches nothing, and NULL is still replaced.
        Statement stmt = impl_->prepare("UPDATE files SET fingerprint = ?1 WHERE id = ?2 AND fingerprint IS NOT ?1");
        if (!stmt) return false;
        stmt.bindText(1, fingerprint);
        stmt.bindInt64(2, fileId);
        return impl_->stepWrite(stmt);
    });
}

// No value can mean three things the caller cannot tell apart: the statement failed, there is no
// such row, or the file has no fingerprint yet.
std::optional<std::string> FingerprintsFacet::fileFingerprint(std::int64_t fileId) {
    return impl_->onQueue([&]() -> std::optional<std::string> {
        Statement stmt = impl_->prepare("SELECT fingerprint FROM files WHERE id = ?1");
        if (!stmt) return std::nullopt;
        stmt.bindInt64(1, fileId);
        if (!stmt.stepRow()) return std::nullopt;
        return stmt.optionalTextAt(0);
    });
}

// Without an ORDER BY, which files a limit lets through is not fixed. A file leaves the list once
// setFileFingerprint has stored a value, so repeated calls work through the rest; one whose
// fingerprint is not stored can come back each time.
std::vector<std::pair<std::int64_t, std::string>> FingerprintsFacet::filesMissingFingerprint(int limit) {
    return impl_->onQueue([&] {
        Statement stmt =
            impl_->prepare("SELECT id, path FROM files WHERE fingerprint IS NULL AND missing = 0 LIMIT ?1");
        if (stmt) stmt.bindInt(1, limit);
        return idPathRows(std::move(stmt));
    });
}

}  // namespace orvane
