// The library statistics and the freshness of cited files.

#include "base/file_name.h"
#include "store/index_store_stats.h"
#include "store/store_internal.h"

#include "base/text.h"
#include "platform/file_times.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace orvane {

namespace {

// The statistics list a sample of the files without text, never all of them.
constexpr int kNoTextSample = 200;

// Any error, such as a file that does not exist, counts as size 0. So stats() can add up the
// database and its side files without first asking which of them are there.
std::int64_t fileSizeOrZero(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

}  // namespace

StatsFacet IndexStore::statsFacet() { return StatsFacet(*impl_); }

// The whole text has to be a number: "12.5" gives 12.5, while "12.5s", " 12.5" and an empty text
// give nothing. from_chars takes no notice of the locale, so the decimal sign is a point on every
// machine.
std::optional<double> parsedDouble(std::string_view text) {
    double value = 0;
    const auto* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (result.ec != std::errc() || result.ptr != end) return std::nullopt;
    return value;
}

IndexStats StatsFacet::stats() {
    IndexStats stats;
    // Each count takes its own turn on the queue, so a write may land between two of them and the
    // figures need not describe one single moment.
    auto count = [&](const char* sql) {
        return impl_->onQueue([&] { return static_cast<int>(firstInt64(impl_->prepare(sql))); });
    };
    // A file with folder_id 0 belongs to no folder and finds no partner in the LEFT JOIN, hence
    // its own test. For a file whose folder row is gone, fo.removed is NULL, the comparison is not
    // true, and the file is left out.
    stats.fileCount = count(
        "SELECT COUNT(*) FROM files f LEFT JOIN folders fo ON fo.id = f.folder_id WHERE f.folder_id = 0 OR fo.removed = 0");
    stats.chunkCount = count(
        "SELECT COUNT(*) FROM chunks c JOIN files f ON f.id = c.file_id LEFT JOIN folders fo ON fo.id = f.folder_id "
        "WHERE f.folder_id = 0 OR fo.removed = 0");
    // In SQLite's write-ahead mode recent changes sit in the "-wal" file until a checkpoint, so
    // the main file alone can understate the size.
    const std::string db = impl_->dbURL_.string();
    stats.dbSizeBytes = fileSizeOrZero(db) + fileSizeOrZero(db + "-wal") + fileSizeOrZero(db + "-shm");
    impl_->onQueue([&] {
        // max() over an empty table still returns one row, holding NULL. The null test keeps
        // lastIndexed unset instead of giving it a made-up time.
        if (Statement stmt = impl_->prepare("SELECT max(indexed_at) FROM files");
            stmt && stmt.stepRow() && !stmt.isNull(0)) {
            stats.lastIndexed = stmt.doubleAt(0);
        }
        // The folders the user added: a folder import's top Cairn and a linked Cairn
        // name theirs, besides the folder rows of earlier versions.
        Statement folders = impl_->prepare(
            "SELECT path FROM folders WHERE removed = 0\n"
            "UNION SELECT linked_path FROM cairns WHERE linked_path IS NOT NULL AND linked_path != ''\n"
            "UNION SELECT source_path FROM cairns WHERE parent_id IS NULL AND source_path IS NOT NULL AND source_path != ''\n"
            "ORDER BY 1");
        while (folders && folders.stepRow()) stats.watchedFolders.push_back(folders.textAt(0));
    });
    // Counted from the list, after UNION has dropped repeated paths: a path that is both a folder
    // row and a linked Cairn counts once.
    stats.folderCount = static_cast<int>(stats.watchedFolders.size());
    stats.noTextCount = count("SELECT COUNT(*) FROM files WHERE content = '' AND missing = 0");
    impl_->onQueue([&] {
        // Without an ORDER BY, SQLite decides which files make the sample. With 350 files without
        // text, noTextCount says 350 and the list holds 200.
        Statement stmt = impl_->prepare("SELECT name, path FROM files WHERE content = '' AND missing = 0 LIMIT " +
                                        std::to_string(kNoTextSample));
        while (stmt && stmt.stepRow()) {
            auto path = stmt.textAt(1);
            // The extension has to be taken before the path is moved into the row below.
            auto ext = lowercasedExtension(path);
            stats.noTextFiles.push_back({stmt.textAt(0), std::move(path), std::move(ext)});
        }
    });
    // Sorts the sample only; files whose names compare equal keep the order the query gave them.
    std::stable_sort(stats.noTextFiles.begin(), stats.noTextFiles.end(),
                     [](const NoTextFile& a, const NoTextFile& b) { return localizedStandardLess(a.name, b.name); });
    return stats;
}

// With a volume named Archive the text is: On “Archive” — not connected, if it is removable,
// otherwise: Not found on “Archive”. Without a name the text is empty.
std::string missingLocationText(const std::optional<std::string>& volumeName, bool volumeRemovable) {
    if (!volumeName || volumeName->empty()) return {};
    if (volumeRemovable) return "On \u201C" + *volumeName + "\u201D \u2014 not connected";
    return "Not found on \u201C" + *volumeName + "\u201D";
}

std::map<std::int64_t, CitationStatus> StatsFacet::citationStatus(const std::vector<std::int64_t>& fileIds) {
    return citationStatusOnDisk(citationRows(fileIds));
}

// An id without a row has no entry, and the rows need not follow the order of the ids. The sweep
// stays 0 when no time is stored or the stored text is not a number.
CitationRows StatsFacet::citationRows(const std::vector<std::int64_t>& fileIds) {
    CitationRows cited;
    if (fileIds.empty()) return cited;
    impl_->onQueue([&] {
        if (auto value = impl_->metaValueLocked("lastSweepAt")) cited.sweep = parsedDouble(*value).value_or(0);
        Statement stmt = impl_->prepare(
            "SELECT id, path, mtime, missing, volume_name, volume_removable, skip_reason, last_checked\n"
            "FROM files WHERE id IN (" +
            joinedIds(fileIds) + ")");
        while (stmt && stmt.stepRow()) {
            // The fields are filled by position, so the SELECT list and the members of
            // CitationRows::Row have to change together.
            cited.rows.push_back({stmt.int64At(0), stmt.textAt(1), stmt.doubleAt(2), stmt.int64At(3) == 1,
                                  stmt.optionalTextAt(4), stmt.int64At(5) == 1, stmt.optionalTextAt(6),
                                  stmt.doubleAt(7)});
        }
    });
    return cited;
}

std::map<std::int64_t, CitationStatus> citationStatusOnDisk(const CitationRows& cited) {
    // The disk is consulted off the store's queue, so a slow volume holds up no
    // other store operation.
    const double sweep = cited.sweep;
    std::map<std::int64_t, CitationStatus> result;
    for (const auto& row : cited.rows) {
        CitationStatus status;
        status.fileId = row.id;
        if (row.lastChecked > 0) status.lastChecked = row.lastChecked;
        // Built ahead because two branches use it: the row already marked missing, and the file
        // for which the disk gives no modification time.
        const auto missing = CitationStatus::Missing{missingLocationText(row.volumeName, row.volumeRemovable)};
        // Asked only when the row itself decides nothing: a disconnected volume can be slow to answer.
        std::optional<double> onDisk;
        // The first test that holds wins, so the order matters. The third one also fills onDisk,
        // which the later tests read. Example: stored mtime 100, disk 100, last checked 50, sweep
        // 80 gives Stale; with 120 on disk it is Changed, however old the check.
        if (row.missing) status.drift = missing;
        else if (row.skipReason == "permissionDenied") status.drift = CitationStatus::Blocked{};
        else if (!(onDisk = fileModificationTime(row.path))) status.drift = missing;
        else if (row.mtime <= 0) status.drift = CitationStatus::Unread{};
        else if (*onDisk != row.mtime) status.drift = CitationStatus::Changed{};
        else if (row.lastChecked > 0 && sweep > 0 && row.lastChecked < sweep) status.drift = CitationStatus::Stale{};
        else status.drift = CitationStatus::Current{};
        result[row.id] = std::move(status);
    }
    return result;
}

}  // namespace orvane
