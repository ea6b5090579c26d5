#pragma once
// The store's lists of a scope (all files, a folder, a tag, a Cairn, a smart
// folder …) and the sidebar's counts. Reached as IndexStore::scopesFacet(); the
// lists run on their own queue over the store's read-only connection.

#include "store/index_store.h"
#include "store/library_records.h"
#include "store/scope_rows.h"
#include "store/smart_criteria.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvane {

// A handle: it holds no state of its own and must not outlive the store that made it.
class ScopesFacet {
public:
    // The visible files of a scope in the scope's order, with their tags.
    // `smartCriteria` is read only by the smart scope (none lists nothing);
    // `recursiveCairns` only by the Cairn scope.
    std::vector<RecordItem> records(const LibraryScope& scope, const std::optional<SmartCriteria>& smartCriteria,
                                    bool recursiveCairns);
    // Exactly the ids `records` would return, without building records.
    std::set<std::int64_t> fileIdsInScope(const LibraryScope& scope, const std::optional<SmartCriteria>& smartCriteria,
                                          bool recursiveCairns);
    // One file by id, hidden or not; absent when there is no row or its folder was removed.
    std::optional<RecordItem> record(std::int64_t fileId);
    // Many files by id, each as `record` gives it (and with its remote columns
    // when `withRemote`, as `records` gives it), keyed by id.
    std::map<std::int64_t, RecordItem> records(const std::vector<std::int64_t>& fileIds, bool withRemote);
    // What a search matches by name and note, of every file `records` lists for
    // the scope, in the same order.
    std::vector<NamedFile> namedFiles(const LibraryScope& scope, const std::optional<SmartCriteria>& smartCriteria,
                                      bool recursiveCairns);

    SidebarCounts sidebarCounts(const std::vector<SmartFolder>& smartFolders,
                                const std::vector<std::int64_t>& cairnIds);
    int unfiledCount();
    std::vector<std::int64_t> fileIdsInAnyCairn();
    std::vector<std::int64_t> fileIdsWithAnyTag();
    // Every row whose lower-cased path extension is in the set, visible or not.
    std::vector<std::int64_t> fileIdsWithExtensions(const std::set<std::string>& extensions);

private:
    friend class IndexStore;
    using Impl = IndexStore::Impl;
    explicit ScopesFacet(IndexStore::Impl& impl) : impl_(&impl) {}

    IndexStore::Impl* impl_;
};

}  // namespace orvane
