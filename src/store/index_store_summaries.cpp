// One short summary per file with text, kept with its vector and the content
// fingerprint it was built from, so an edited file gets a new one and an
// untouched file never does.

#include "store/index_store_summaries.h"
#include "store/store_internal.h"

#include "store/vector_blob.h"

namespace orvane {

namespace {

// The files a summary is for: present, with text, not hidden, live.
constexpr std::string_view kEligible =
    "WHERE f.missing = 0 AND f.content != '' AND f.hidden = 0\n  AND (f.folder_id = 0 OR fo.removed = 0)";
// True for a summary that matches the file's text but is only extractive. The IS NOT NULL test
// makes this 0, not NULL, for a file without a summary row; with NULL, the NOT (...) in
// filesNeedingSummary would drop such a file when it is among the excluded ids. The query has to
// name the tables f and s.
constexpr std::string_view kIsUpgrade =
    "(s.file_id IS NOT NULL AND s.fingerprint = COALESCE(f.fingerprint, '') AND s.model = 'extractive')";

std::vector<std::int64_t> asVector(const std::set<std::int64_t>& ids) { return {ids.begin(), ids.end()}; }

}  // namespace

SummariesFacet IndexStore::summariesFacet() { return SummariesFacet(*impl_); }

// A file qualifies when it has no summary row or the row's fingerprint differs from its own. A
// 'skipped' row with the same fingerprint therefore keeps its file out until the text changes.
std::vector<SummaryJob> SummariesFacet::filesNeedingSummary(int limit, int excerptChars, bool upgradeExtractive,
                                                                    const std::set<std::int64_t>& excludingUpgrades) {
    // substr() counts characters of text, not bytes, so the excerpt never ends in the middle of a
    // UTF-8 sequence.
    std::string sql = "SELECT f.id, f.name, substr(f.content, 1, " + std::to_string(excerptChars) +
                      "), COALESCE(f.fingerprint, ''),\n       " + std::string(kIsUpgrade) +
                      " AS is_upgrade\nFROM files f\nLEFT JOIN file_summaries s ON s.file_id = f.id\n"
                      "LEFT JOIN folders fo ON fo.id = f.folder_id\n" + std::string(kEligible) +
                      "\n  AND (s.file_id IS NULL OR s.fingerprint != COALESCE(f.fingerprint, '') ";
    // Lands inside the parenthesis opened above and closed below. Outside it, the OR would let in
    // files that kEligible rules out.
    if (upgradeExtractive) sql += "OR s.model = 'extractive'";
    sql += ")\n  ";
    // An excluded id is held back only as an upgrade. If file 7 is excluded and its text then
    // changes, its fingerprint no longer matches, kIsUpgrade is 0 and the file is returned again.
    if (!excludingUpgrades.empty()) {
        sql += "AND NOT (" + std::string(kIsUpgrade) + " AND f.id IN (" + joinedIds(asVector(excludingUpgrades)) + "))";
    }
    // Files with is_upgrade 0 come first, so upgrades get only what the limit leaves: with a limit
    // of 10 and 8 files lacking a current summary, at most 2 upgrades follow.
    sql += "\nORDER BY is_upgrade, f.id\nLIMIT " + std::to_string(limit);
    return impl_->onQueue([&] {
        std::vector<SummaryJob> jobs;
        // A statement that cannot be prepared yields an empty list, which the caller cannot tell
        // from having no work left.
        Statement stmt = impl_->prepare(sql);
        while (stmt && stmt.stepRow()) {
            jobs.push_back({stmt.int64At(0), stmt.textAt(1), stmt.textAt(2), stmt.textAt(3), stmt.boolAt(4)});
        }
        return jobs;
    });
}

std::vector<SummaryNeedingVector> SummariesFacet::summariesNeedingVector(int limit) {
    return impl_->onQueue([&] {
        std::vector<SummaryNeedingVector> rows;
        // Skipped rows have no vector on purpose; without the model test they would come back on
        // every call. The fingerprint returned is the one stored with the summary, which may be
        // older than the file's present one.
        Statement stmt = impl_->prepare(
            "SELECT s.file_id, s.summary, s.fingerprint\nFROM file_summaries s JOIN files f ON f.id = s.file_id\n"
            "WHERE s.vector IS NULL AND f.missing = 0 AND s.model != 'skipped'\nLIMIT " +
            std::to_string(limit));
        while (stmt && stmt.stepRow()) rows.push_back({stmt.int64At(0), stmt.textAt(1), stmt.textAt(2)});
        return rows;
    });
}

// The fingerprint should be the one handed out with the job, not one read afresh. If the file
// changed in the meantime, the two then differ and filesNeedingSummary offers the file again.
StoreStatus SummariesFacet::saveSummary(std::int64_t fileId, const std::string& summary, std::span<const float> vector,
                             const std::string& fingerprint, const std::string& model) {
    return impl_->writing([&] {
        // REPLACE swaps the whole row, so text, vector, fingerprint, time and label always belong
        // to the same summary.
        Statement stmt = impl_->prepare(
            "INSERT OR REPLACE INTO file_summaries(file_id, summary, vector, fingerprint, built_at, model)\n"
            "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
        if (!stmt) return false;
        stmt.bindInt64(1, fileId);
        stmt.bindText(2, summary);
        stmt.bindBlob(3, vectorBlob(vector));
        stmt.bindText(4, fingerprint);
        stmt.bindDouble(5, currentTime());
        stmt.bindText(6, model);
        return impl_->stepWrite(stmt);
    });
}

// Only updates: a file without a summary row gets none here, and a skipped row keeps its NULL
// vector.
StoreStatus SummariesFacet::saveSummaryVector(std::int64_t fileId, std::span<const float> vector) {
    return impl_->writing([&] {
        Statement stmt =
            impl_->prepare("UPDATE file_summaries SET vector = ?2 WHERE file_id = ?1 AND model != 'skipped'");
        if (!stmt) return false;
        stmt.bindInt64(1, fileId);
        stmt.bindBlob(2, vectorBlob(vector));
        return impl_->stepWrite(stmt);
    });
}

// Records that this version of the text gets no summary. The row replaces any earlier summary,
// takes the file out of filesNeedingSummary while the fingerprint matches, and counts as built in
// summaryProgress.
StoreStatus SummariesFacet::markSummarySkipped(std::int64_t fileId, const std::string& fingerprint) {
    return impl_->writing([&] {
        Statement stmt = impl_->prepare(
            "INSERT OR REPLACE INTO file_summaries(file_id, summary, vector, fingerprint, built_at, model)\n"
            "VALUES(?1, '', NULL, ?2, ?3, 'skipped')");
        if (!stmt) return false;
        stmt.bindInt64(1, fileId);
        stmt.bindText(2, fingerprint);
        stmt.bindDouble(3, currentTime());
        return impl_->stepWrite(stmt);
    });
}

void SummariesFacet::loadSummaries(const std::optional<std::set<std::int64_t>>& restrictTo,
                               const std::function<void(const SummaryRow&)>& callback) {
    impl_->onQueue([&] {
        Statement stmt = impl_->prepare(
            "SELECT s.file_id, f.name, s.summary, s.vector\nFROM file_summaries s\nJOIN files f ON f.id = s.file_id\n"
            "LEFT JOIN folders fo ON fo.id = f.folder_id\n"
            "WHERE f.missing = 0 AND f.hidden = 0 AND (f.folder_id = 0 OR fo.removed = 0)\n"
            "ORDER BY s.file_id");
        while (stmt && stmt.stepRow()) {
            const auto id = stmt.int64At(0);
            // An absent restrictTo lets every row through, while an empty set lets none through.
            // Tested before the vector and the texts are read, so rows not wanted cost little.
            if (restrictTo && !restrictTo->contains(id)) continue;
            const auto vector = stmt.blobAt(3);
            // Passes over rows still waiting for a vector, for instance after clearSummaryVectors,
            // and the skipped ones.
            if (vector.empty()) continue;
            const auto name = stmt.textAt(1);
            const auto summary = stmt.textAt(2);
            callback(SummaryRow{id, name, summary, vector});
        }
    });
}

// Both counts are taken in one turn on the queue and share kEligible, so they speak of the same
// files. Example: of 10 eligible files, 6 have a current summary with a vector, 1 is skipped and 1
// still lacks its vector: built is 7, total 10.
SummaryProgress SummariesFacet::summaryProgress() {
    return impl_->onQueue([&] {
        SummaryProgress progress;
        progress.total = static_cast<int>(firstInt64(impl_->prepare(
            "SELECT COUNT(*) FROM files f LEFT JOIN folders fo ON fo.id = f.folder_id\n" + std::string(kEligible))));
        progress.built = static_cast<int>(
            firstInt64(impl_->prepare("SELECT COUNT(*) FROM file_summaries s JOIN files f ON f.id = s.file_id\n"
                                      "LEFT JOIN folders fo ON fo.id = f.folder_id\n" +
                                      std::string(kEligible) +
                                      "\n  AND s.fingerprint = COALESCE(f.fingerprint, '')\n  AND (s.vector IS NOT "
                                      "NULL OR s.model = 'skipped')")));
        return progress;
    });
}

// The summary texts stay; their rows now meet the NULL test in summariesNeedingVector and can be
// given vectors again through saveSummaryVector.
StoreStatus SummariesFacet::clearSummaryVectors() {
    return impl_->writing([&] { return impl_->exec("UPDATE file_summaries SET vector = NULL"); });
}

// A skipped file appears with an empty text, since the model is not looked at; an id without a
// summary row is left out.
std::map<std::int64_t, std::string> SummariesFacet::summaries(const std::vector<std::int64_t>& fileIds) {
    if (fileIds.empty()) return {};
    return impl_->onQueue([&] {
        std::map<std::int64_t, std::string> result;
        Statement stmt =
            impl_->prepare("SELECT file_id, summary FROM file_summaries WHERE file_id IN (" + joinedIds(fileIds) + ")");
        while (stmt && stmt.stepRow()) result[stmt.int64At(0)] = stmt.textAt(1);
        return result;
    });
}

// Cuts the text as filesNeedingSummary does, but by id alone, so hidden and missing files are
// answered too.
std::map<std::int64_t, std::string> SummariesFacet::contentExcerpts(const std::vector<std::int64_t>& fileIds, int chars) {
    if (fileIds.empty()) return {};
    return impl_->onQueue([&] {
        std::map<std::int64_t, std::string> result;
        Statement stmt = impl_->prepare("SELECT id, substr(content, 1, " + std::to_string(chars) +
                                        ") FROM files WHERE id IN (" + joinedIds(fileIds) + ") AND content != ''");
        while (stmt && stmt.stepRow()) result[stmt.int64At(0)] = stmt.textAt(1);
        return result;
    });
}

}  // namespace orvane
