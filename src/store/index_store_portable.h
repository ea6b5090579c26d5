#pragma once
// The store's side of the portable snapshots (store/portable_snapshots.h): the
// only part of the store that knows their format, so that a change of the
// format rebuilds what syncs or backs up and nothing else. Reached as
// IndexStore::portableFacet(); runs on the store's queue like every other store call.

#include "store/index_store.h"
#include "store/portable_snapshots.h"
#include "store/store_status.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <map>
#include <vector>

namespace orvane {

// The files another machine's catalogue lists.
struct RemoteCatalog {
    std::string name;  // the other machine's name as shown to the user
    std::string icon;  // the symbol that pictures it
    std::vector<PortableCatalog::Entry> entries;
};

// Cairns, tags and smart folders travel by guid, files by content fingerprint;
// row ids never leave the database. A handle: it holds no state of its own and
// must not outlive the store that made it.
class PortableFacet {
public:
    // Gives every Cairn, tag and smart folder without a guid a new one.
    StoreStatus ensureGuids();
    // The organisation as a snapshot, in canonical order. Only relations whose
    // file has a fingerprint (and objects that have a guid) can travel.
    PortableOrg exportPortableOrg();
    // Present files without a fingerprint yet (listed, not read) that a Cairn,
    // tag, favourite, note or display name names, as (id, path): what an
    // export would leave out until they are fingerprinted.
    std::vector<std::pair<std::int64_t, std::string>> organisedFilesWithoutFingerprint();
    // Present files without a fingerprint yet whose size is one of `sizes`, as
    // (id, path): the local files a snapshot's fingerprints may name.
    std::vector<std::pair<std::int64_t, std::string>> filesWithoutFingerprintOfSize(
        const std::unordered_set<std::int64_t>& sizes);
    // Makes the organisation the snapshot's in one transaction, in place: rows
    // are matched by guid (files by fingerprint and, among copies, by file name),
    // so Cairns, tags, smart folders and favourites that stay keep their row ids,
    // and only what differs is written. With `base` (the export the snapshot was
    // made from) only what the snapshot changed against it is applied, so an
    // edit made here since is kept; without, the snapshot replaces what is here.
    // What the snapshot cannot carry is kept: memberships, tags and display names
    // of files that have no fingerprint yet, and each Cairn's folder link and
    // source path. Parent links that would close a cycle are not made. A tag
    // whose name another tag already holds is merged into that tag. The version
    // is not examined. All or nothing: false, with nothing changed, when a read
    // or write failed.
    StoreStatus importPortableOrg(const PortableOrg& snapshot, const PortableOrg* base = nullptr);
    // Guid → row id of every Cairn that has a guid.
    std::map<std::string, std::int64_t> cairnIdsByGuid();

    // Every fingerprinted file's chunks and image vector, in canonical order.
    // Of several copies with one fingerprint, the lowest id that has chunks
    // (or an image vector) speaks for all.
    PortableIndex exportPortableIndex();
    // Gives the local row that carries each fingerprint (the lowest id, rows
    // held by other machines included) the snapshot's chunks and image vector,
    // in one transaction. Files this machine has read itself keep their own.
    // Only vectors of this index's width are taken: `chunkDimension` when given
    // (the live embedder's), else the width of the chunks this machine made,
    // else the first width the import meets; image vectors likewise by the
    // stored image features. An entry none of whose chunks fits changes nothing.
    // All or nothing: false, with nothing changed, when a read or write failed.
    StoreStatus importPortableIndex(const PortableIndex& snapshot,
                                    std::optional<std::size_t> chunkDimension = std::nullopt);

    // This machine's present fingerprinted files, one entry each, canonical order.
    PortableCatalog exportCatalog();
    // Replaces every row of a file held only by other machines with rows built
    // from these catalogues, in one transaction. A file this machine holds gets
    // no such row; a file several machines list gets one row naming them all.
    // All or nothing: false, with nothing changed, when a read or write failed.
    StoreStatus rebuildRemoteFiles(const std::vector<RemoteCatalog>& catalogs);

private:
    friend class IndexStore;
    explicit PortableFacet(IndexStore::Impl& impl) : impl_(&impl) {}
    // Links the Cairns of an organisation import under their parents, writing
    // only the links that differ from `currentParents` (row id → parent row id);
    // loops are cut and nesting deeper than kMaxCairnDepth is flattened. Linear.
    bool writeCairnParentsLocked(const std::vector<PortableOrg::Cairn>& cairns,
                                 const std::unordered_map<std::string, std::int64_t>& cairnIds,
                                 const std::unordered_map<std::int64_t, std::int64_t>& currentParents);

    IndexStore::Impl* impl_;
};

}  // namespace orvane
