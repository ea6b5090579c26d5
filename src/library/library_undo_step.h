#pragma once
// The record behind one undo step of the library model (private to src/library).

#include "library/library_view_model.h"
#include "store/cairn_rows.h"
#include "store/file_backup.h"
#include "store/organization_snapshot.h"

namespace orvane {

// One registered step: the organisation rows it changed, as they were and as
// they became, or the files it took out of the library.
struct LibraryViewModel::OrgStep {
    std::string name;
    IndexStore::OrgSnapshot before;
    IndexStore::OrgSnapshot after;
    std::vector<FileBackup> backups;
    std::vector<TrashedFile> trashed;
    std::vector<RecordItem> records;  // what a redo takes out again
    std::optional<CairnBackup> cairnBackup;  // a deleted Cairn subtree
    std::int64_t rootId = 0;                             // the Cairn a redo deletes again
    std::vector<std::string> paths;                      // files an import added
    std::size_t bytes = 0;
    bool released = false;  // given up to keep undo memory bounded
};

}  // namespace orvane
