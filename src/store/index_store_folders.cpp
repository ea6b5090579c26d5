// Folder rows written by earlier versions, the upkeep of stored paths when a
// folder moves, the paths the user removed from the library, and the two
// start-up purges.

#include "store/store_internal.h"

#include <system_error>

namespace orvane {

std::vector<FolderRef> IndexStore::folders() {
    return onQueue([&] {
        std::vector<FolderRef> result;
        Statement stmt = prepare("SELECT id, path FROM folders WHERE removed = 0 ORDER BY added_at");
        while (stmt && stmt.stepRow()) result.push_back({stmt.int64At(0), stmt.textAt(1)});
        return result;
    });
}

std::optional<Bytes> IndexStore::folderBookmark(std::int64_t id) {
    return onQueue([&] {
        Statement stmt = prepare("SELECT bookmark FROM folders WHERE id = ?");
        if (stmt) stmt.bindInt64(1, id);
        return firstBlob(std::move(stmt));
    });
}

bool IndexStore::setFolderBookmark(std::int64_t id, const Bytes& bookmark) {
    return onQueue([&] {
        Statement stmt = prepare("UPDATE folders SET bookmark = ? WHERE id = ?");
        if (!stmt) return false;
        stmt.bindBlob(1, bookmark);
        stmt.bindInt64(2, id);
        return stepWrite(stmt);
    });
}

void IndexStore::relocateFolder(std::int64_t id, const std::string& from, const std::string& to) {
    onQueue([&] {
        const std::string oldPrefix = sqlLiteral(from + "/");
        const std::string newPrefix = sqlLiteral(to + "/");
        transaction([&] {
            // Only the leading folder path is rewritten: the same text deeper in a
            // path ("/A/x/A/y" when "/A" moves) names another folder. "OR IGNORE"
            // keeps a row whose new path another row already holds where it was.
            return exec("UPDATE OR IGNORE folders SET path = " + sqlLiteral(to) + " WHERE id = " + std::to_string(id)) &&
                   exec("UPDATE OR IGNORE files SET path = " + newPrefix + " || substr(path, length(" + oldPrefix +
                        ") + 1)\nWHERE folder_id = " + std::to_string(id) + " AND substr(path, 1, length(" + oldPrefix +
                        ")) = " + oldPrefix);
        });
    });
}

void IndexStore::canonicalizeFolderPaths() {
    // The file system is asked outside the queue: a slow volume must not hold
    // up every other store user.
    for (const auto& folder : folders()) {
        std::error_code error;
        const auto canonical = std::filesystem::canonical(folder.path, error);
        if (error || canonical.empty() || canonical.string() == folder.path) continue;
        onQueue([&] {
            exec("UPDATE OR IGNORE folders SET path = " + sqlLiteral(canonical.string()) + " WHERE id = " +
                 std::to_string(folder.id));
        });
    }
}

void IndexStore::purgeRemovedFolders() {
    onQueue([&] {
        transaction([&] {
            // Everything keyed by the purged files goes with them, so no dangling
            // membership, tag link or favourite is left behind.
            return deleteFilesLocked("SELECT f.id FROM files f JOIN folders fo ON fo.id = f.folder_id WHERE fo.removed = 1",
                                     true) &&
                   exec("DELETE FROM folders WHERE removed = 1");
        });
    });
}

void IndexStore::hardDeleteFolder(std::int64_t id) {
    onQueue([&] { exec("DELETE FROM folders WHERE id = " + std::to_string(id)); });
}

std::set<std::string> IndexStore::ignoredPaths() {
    return onQueue([&] {
        std::set<std::string> result;
        Statement stmt = prepare("SELECT path FROM ignored_paths");
        while (stmt && stmt.stepRow()) result.insert(stmt.textAt(0));
        return result;
    });
}

void IndexStore::addIgnoredPath(const std::string& path) {
    onQueue([&] { exec("INSERT OR IGNORE INTO ignored_paths(path) VALUES(" + sqlLiteral(path) + ")"); });
}

void IndexStore::removeIgnoredPath(const std::string& path) {
    onQueue([&] { exec("DELETE FROM ignored_paths WHERE path = " + sqlLiteral(path)); });
}

void IndexStore::purgeIgnorableFiles() {
    std::string names;
    for (auto name : IndexFilter::kIgnorableNames) {
        if (!names.empty()) names += ", ";
        names += sqlLiteral(name);
    }
    onQueue([&] { transaction([&] { return deleteFilesLocked("SELECT id FROM files WHERE name IN (" + names + ")", true); }); });
}

}  // namespace orvane
