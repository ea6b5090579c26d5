// Reading the one-sentence file summaries for the answer digest.

#include "store/store_internal.h"

#include <string>

namespace orvane {

void IndexStore::loadSummaries(const std::optional<std::vector<std::int64_t>>& restrictTo,
                               const std::function<void(const SummaryRow&)>& callback) {
    if (restrictTo && restrictTo->empty()) return;
    std::string sql =
        "SELECT s.file_id, f.name, s.summary, s.vector\n"
        "FROM file_summaries s JOIN files f ON f.id = s.file_id\n"
        "LEFT JOIN folders fo ON fo.id = f.folder_id\n"
        "WHERE length(s.vector) > 0 AND f.missing = 0 AND f.hidden = 0 AND " +
        std::string(kLiveFileCondition);
    if (restrictTo) sql += " AND s.file_id IN (" + joinedIds(*restrictTo) + ")";
    sql += "\nORDER BY s.file_id";
    onQueue([&] {
        Statement stmt = prepare(sql);
        while (stmt && stmt.stepRow()) {
            const std::string name = stmt.textAt(1);
            const std::string summary = stmt.textAt(2);
            callback(SummaryRow{stmt.int64At(0), name, summary, stmt.blobAt(3)});
        }
    });
}

}  // namespace orvane
