#pragma once
// The organising history's side of the store: the whole organisation taken as
// a snapshot (store/organization_snapshot.h) and put back, whole or as the
// difference of two snapshots, for undo and redo. Reached as
// IndexStore::historyFacet(); runs on the store's queue like every other store call.

#include "store/index_store.h"
#include "store/organization_snapshot.h"
#include "store/store_status.h"

namespace orvane {

// A handle: it holds no state of its own and must not outlive the store that made it.
class HistoryFacet {
public:
    using OrgSnapshot = IndexStore::OrgSnapshot;

    // Every organisation table in one body, so the lists agree.
    OrgSnapshot snapshotOrg();
    // Replaces the whole organisation with the snapshot in one transaction. False,
    // with nothing changed, for an incomplete snapshot or when a write failed.
    StoreStatus restoreOrg(const OrgSnapshot& snapshot);
    // Turns the rows of `from` into those of `to` and touches nothing else: rows
    // keyed in `from` but not in `to` are deleted (a display name or note is
    // cleared), rows of `to` are written over or inserted. Meant for the two
    // sides of OrgSnapshot::difference, so that undoing one step leaves every
    // later change alone. One transaction; false, with nothing changed, for an
    // incomplete side or a failed write.
    StoreStatus applyOrgChange(const OrgSnapshot& from, const OrgSnapshot& to);

private:
    friend class IndexStore;
    using Impl = IndexStore::Impl;
    explicit HistoryFacet(IndexStore::Impl& impl) : impl_(&impl) {}

    IndexStore::Impl* impl_;
};

}  // namespace orvane
