// Folder rows written by earlier versions, the upkeep of stored paths when a
// folder moves, the paths the user removed from the library, and the two
// start-up purges.

#include "store/index_store_folders.h"
#include "store/library_records.h"
#include "store/store_internal.h"

#include <system_error>

namespace orvane {

FoldersFacet IndexStore::foldersFacet() { return FoldersFacet(*impl_); }

std::vector<FolderRef> FoldersFacet::folders() {
    return impl_->onQueue([&] {
        std::vector<FolderRef> result;
        Statement stmt = impl_->prepare("SELECT id, path FROM folders WHERE removed = 0 ORDER BY added_at");
        while (stmt && stmt.stepRow()) result.push_back({stmt.int64At(0), stmt.textAt(1)});
        return result;
    });
}

std::optional<Bytes> FoldersFacet::folderBookmark(std::int64_t id) {
    return impl_->onQueue([&] {
        Statement stmt = impl_->prepare("SELECT bookmark FROM folders WHERE id = ?");
        if (stmt) stmt.bindInt64(1, id);
        return firstBlob(std::move(stmt));
    });
}

StoreStatus FoldersFacet::setFolderBookmark(std::int64_t id, const Bytes& bookmark) {
    return impl_->writing([&] {
        Statement stmt = impl_->prepare("UPDATE folders SET bookmark = ? WHERE id = ?");
        if (!stmt) return false;
        stmt.bindBlob(1, bookmark);
        stmt.bindInt64(2, id);
        return impl_->stepWrite(stmt);
    });
}

StoreStatus FoldersFacet::relocateFolder(std::int64_t id, const std::string& from, const std::string& to) {
    return impl_->writing([&] {
        const std::string oldPrefix = sqlLiteral(from + "/");
        const std::string newPrefix = sqlLiteral(to + "/");
        return impl_->transaction([&] {
            // Only the leading folder path is rewritten: the same text deeper in a
            // path ("/A/x/A/y" when "/A" moves) names another folder. "OR IGNORE"
            // keeps a row whose new path another row already holds where it was.
            return impl_->exec("UPDATE OR IGNORE folders SET path = " + sqlLiteral(to) +
                               " WHERE id = " + std::to_string(id)) &&
                   impl_->exec("UPDATE OR IGNORE files SET path = " + newPrefix + " || substr(path, length(" +
                               oldPrefix + ") + 1)\nWHERE folder_id = " + std::to_string(id) +
                               " AND substr(path, 1, length(" + oldPrefix + ")) = " + oldPrefix);
        });
    });
}

StoreStatus FoldersFacet::canonicalizeFolderPaths() {
    // The file system is asked outside the queue: a slow volume must not hold
    // up every other store user.
    StoreStatus status;
    for (const auto& folder : folders()) {
        std::error_code error;
        const auto canonical = std::filesystem::canonical(folder.path, error);
        if (error || canonical.empty() || canonical.string() == folder.path) continue;
        status &= impl_->writing([&] {
            return impl_->exec("UPDATE OR IGNORE folders SET path = " + sqlLiteral(canonical.string()) +
                               " WHERE id = " + std::to_string(folder.id));
        });
    }
    return status;
}

StoreStatus FoldersFacet::purgeRemovedFolders() {
    return impl_->writing([&] {
        return impl_->transaction([&] {
            // Everything keyed by the purged files goes with them, so no dangling
            // membership, tag link or favourite is left behind.
            return impl_->deleteFilesLocked(
                       "SELECT f.id FROM files f JOIN folders fo ON fo.id = f.folder_id WHERE fo.removed = 1", true) &&
                   impl_->exec("DELETE FROM folders WHERE removed = 1");
        });
    });
}

StoreStatus FoldersFacet::hardDeleteFolder(std::int64_t id) {
    return impl_->writing([&] { return impl_->exec("DELETE FROM folders WHERE id = " + std::to_string(id)); });
}

std::set<std::string> FoldersFacet::ignoredPaths() {
    return impl_->onQueue([&] {
        std::set<std::string> result;
        Statement stmt = impl_->prepare("SELECT path FROM ignored_paths");
        while (stmt && stmt.stepRow()) result.insert(stmt.textAt(0));
        return result;
    });
}

StoreStatus FoldersFacet::addIgnoredPath(const std::string& path) {
    return impl_->writing([&] { return impl_->exec("INSERT OR IGNORE INTO ignored_paths(path) VALUES(" + sqlLiteral(path) + ")"); });
}

StoreStatus FoldersFacet::removeIgnoredPath(const std::string& path) {
    return impl_->writing([&] { return impl_->exec("DELETE FROM ignored_paths WHERE path = " + sqlLiteral(path)); });
}

StoreStatus FoldersFacet::purgeIgnorableFiles() {
    std::string names;
    for (auto name : IndexFilter::kIgnorableNames) {
        if (!names.empty()) names += ", ";
        names += sqlLiteral(name);
    }
    return impl_->writing([&] {
        return impl_->transaction(
            [&] { return impl_->deleteFilesLocked("SELECT id FROM files WHERE name IN (" + names + ")", true); });
    });
}

}  // namespace orvane
