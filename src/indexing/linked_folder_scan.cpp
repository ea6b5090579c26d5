// The pass step that walks folders linked to Cairns: new files become loose
// rows in the Cairn of their folder and are queued for reading; sub-folders get
// nested Cairns; linked folders that were moved or renamed are followed through
// their bookmarks. Files already in the library are left to the loose-file check.

#include "base/settings_keys.h"
#include "indexing/indexer_pass.h"

#include "base/log.h"
#include "indexing/file_facts.h"
#include "indexing/volume_probe.h"
#include "platform/bookmark.h"
#include "search/vector_index.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_files.h"
#include "store/index_store_folders.h"
#include "store/index_store_reading.h"

#include <filesystem>

namespace orvane {

namespace fs = std::filesystem;

namespace {

std::string parentOf(const std::string& path) { return fs::path(path).parent_path().string(); }

}  // namespace

// Climbs from the folder towards the root until the map knows a path, then finds or makes one
// Cairn per level on the way back down. With root /a on Cairn 5, a call for /a/b/c asks for /a/b,
// which asks for /a and gets 5; b then goes under 5 and c under b. Each answer is kept in the map,
// so later files of the same folder cost one lookup.
std::int64_t Indexer::cairnIdForDir(Pass& pass, const std::string& dir, const Cairn& root) {
    auto& scan = pass.scan;
    if (auto found = scan.folderMap.find(dir); found != scan.folderMap.end()) return found->second;
    const std::string& rootPath = *root.linkedPath;
    const std::string parentPath = parentOf(dir);
    // The added slash keeps a sibling out: /a/bc does not count as inside /a/b. The root itself
    // fails this test too, which ends the recursion.
    if (dir.starts_with(rootPath + "/") && !parentPath.empty()) {
        const std::int64_t parent = cairnIdForDir(pass, parentPath, root);
        // A Cairn of this parent whose folder is gone and whose bookmark now
        // points here: the folder was moved or renamed on disk.
        for (const auto& candidate : scan.cairns) {
            // A folder still on disk keeps its Cairn, and only Cairns under the same parent are
            // considered, so a folder moved below another parent gets a new Cairn there.
            if (candidate.parentId != parent || !candidate.linkedPath || FileFacts::exists(*candidate.linkedPath)) {
                continue;
            }
            const auto bookmark = store_.cairnsFacet().cairnLinkBookmark(candidate.id);
            if (!bookmark) continue;
            const auto resolved = Bookmark::resolve(*bookmark);
            if (!resolved || FileFacts::canonicalOrPlain(resolved->path) != dir) continue;
            auto fresh = Bookmark::make(dir);
            // The old bookmark stays when no new one can be made, so that the Cairn still has one
            // to follow at the next move.
            store_.cairnsFacet().setCairnLink(candidate.id, dir, fresh ? fresh : bookmark).ignoreFailure();
            // Only a Cairn that still carries its old folder's name is renamed. When /a/old
            // becomes /a/new, a Cairn called "old" turns into "new", while one called "Taxes"
            // keeps its name.
            if (candidate.name == FileFacts::displayName(*candidate.linkedPath)) {
                state_->passMutated = true;
                store_.cairnsFacet().renameCairn(candidate.id, FileFacts::displayName(dir)).ignoreFailure();
            }
            scan.folderMap[dir] = candidate.id;
            return candidate.id;
        }
        state_->passMutated = true;
        const auto created = store_.cairnsFacet().createCairn(FileFacts::displayName(dir), parent);
        if (!created) {
            // Files of this folder go to the parent's Cairn for the rest of the pass, without
            // another attempt to create one. The map belongs to the pass, so the next pass tries
            // again.
            scan.folderMap[dir] = parent;
            return parent;
        }
        store_.cairnsFacet().setCairnLink(*created, dir, Bookmark::make(dir)).ignoreFailure();
        scan.folderMap[dir] = *created;
        return *created;
    }
    if (auto found = scan.folderMap.find(rootPath); found != scan.folderMap.end()) return found->second;
    return root.id;
}

void Indexer::scanLinkedFolders(Pass& pass) {
    auto& scan = pass.scan;
    scan.knownPaths = store_.filesFacet().allFilePaths();
    for (const auto& path : store_.foldersFacet().ignoredPaths()) scan.knownPaths.insert(path);
    scan.cairns = store_.cairnsFacet().cairns();
    // Gathered in full before any root is chosen, because a child may come before its parent in
    // the list.
    std::set<std::int64_t> linkedIds;
    for (const auto& cairn : scan.cairns) {
        if (!cairn.linkedPath) continue;
        scan.folderMap[*cairn.linkedPath] = cairn.id;
        linkedIds.insert(cairn.id);
    }
    if (!readSetting(settings_, Settings::linkedCairnsEnabled)) return;

    // A copy, since the path may be replaced below when the folder has moved; the scan's list
    // keeps the path as read.
    for (auto root : scan.cairns) {
        // A linked Cairn directly under another linked one starts no walk of its own: with /a on
        // Cairn 5 and /a/b on its child, walking /a already reaches /a/b.
        if (!root.linkedPath || (root.parentId && linkedIds.contains(*root.parentId))) continue;
        if (checkpoint(pass)) return;
        // Asked before the first look at the folder, because file calls on a dead mount can hang.
        if (pass.volumes->mountIsDead(*root.linkedPath)) continue;
        if (!FileFacts::exists(*root.linkedPath)) {
            const auto bookmark = store_.cairnsFacet().cairnLinkBookmark(root.id);
            if (!bookmark) continue;
            const auto resolved = Bookmark::resolve(*bookmark);
            if (!resolved || !FileFacts::exists(resolved->path)) continue;
            const std::string moved = FileFacts::canonicalOrPlain(resolved->path);
            auto fresh = Bookmark::make(moved);
            store_.cairnsFacet().setCairnLink(root.id, moved, fresh ? fresh : bookmark).ignoreFailure();
            // The walk looks its folders up by the new path, so the root must be in the map under
            // it.
            scan.folderMap[moved] = root.id;
            root.linkedPath = moved;
        }
        if (!FileFacts::exists(*root.linkedPath)) continue;
        walkLinkedRoot(pass, root);
    }
}

void Indexer::walkLinkedRoot(Pass& pass, const Cairn& root) {
    auto& scan = pass.scan;
    std::error_code error;
    // Links to folders are not followed by default, so a link back to a parent cannot make the
    // walk endless. Unreadable folders are skipped; another iteration error ends this root's walk
    // but keeps the files already added.
    fs::recursive_directory_iterator it(*root.linkedPath, fs::directory_options::skip_permission_denied, error), end;
    for (; !error && it != end; it.increment(error)) {
        if (checkpoint(pass)) return;
        const std::string path = it->path().string();
        // Looks at the entry itself, not at what a link points to, so a link to a regular file is
        // turned away below.
        std::error_code statusError;
        const auto type = it->symlink_status(statusError).type();
        if (statusError) continue;
        if (type == fs::file_type::directory) {
            if (pass.hidden.isHidden(path)) {
                it.disable_recursion_pending();
            } else {
                // Called for its effect alone: a folder without files gets its Cairn too, and it
                // exists before the folder's contents are visited.
                cairnIdForDir(pass, path, root);
            }
            continue;
        }
        // Links, devices, sockets and FIFOs are not files of the library.
        if (type != fs::file_type::regular) continue;
        if (FileFacts::isIgnorable(path) || scan.knownPaths.contains(path)) continue;
        try {
            addLinkedFile(pass, root, path);
        } catch (const std::exception& error) {
            log("Orvane: skipped ", FileFacts::displayName(path), " in a linked folder: ", error.what());
        }
    }
}

void Indexer::addLinkedFile(Pass& pass, const Cairn& root, const std::string& path) {
    auto& scan = pass.scan;
    const auto disk = FileFacts::stat(path);
    if (!disk) return;
    scan.knownPaths.insert(path);
    state_->passMutated = true;
    const std::string kind = FileFacts::kind(path);
    // Modification time 0 has it read; its own shows from the moment it is added.
    const auto stored = store_.filesFacet().replaceFiles({FileWrite{.path = path,
                                                       .name = FileFacts::displayName(path),
                                                       .modified = disk->mtime,
                                                       .size = disk->size,
                                                       .ctime = disk->ctime,
                                                       .kind = kind}})
                            .front();
    if (!stored) {
        // Not in the store, so the next pass finds it new again.
        if (!stopsForFullDisk(pass)) log("Orvane: could not add ", FileFacts::displayName(path), " to the index");
        return;
    }
    index_.removeFile(stored->fileId);
    if (auto bookmark = Bookmark::make(path)) store_.filesFacet().setFileBookmark(stored->fileId, *bookmark).ignoreFailure();
    const auto volume = pass.volumes->volumeInfo(path);
    store_.filesFacet().setFileVolume(stored->fileId, volume.uuid, volume.name, volume.removable).ignoreFailure();
    store_.cairnsFacet().addFiles({stored->fileId}, cairnIdForDir(pass, parentOf(path), root)).ignoreFailure();
    pass.seenIds.push_back(stored->fileId);
    pass.addedByScan.insert(stored->fileId);
    if (isMedia(path)) {
        store_.readingFacet().setFileTranscriptionPending(stored->fileId, true).ignoreFailure();
    } else {
        // The work item carries the real modification time while the stored row holds 0, so a file
        // that is not read before the pass ends still counts as changed later.
        pass.work.push_back(WorkItem{0, path, disk->mtime, disk->size, disk->ctime, kind});
    }
}

}  // namespace orvane
