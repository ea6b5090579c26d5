#pragma once
// The store's favourites, a file's note and display name, and the smart
// folders. Reached as IndexStore::favoritesFacet(); runs on the store's queue
// like every other store call.

#include "store/favorite_rows.h"
#include "store/index_store.h"
#include "store/smart_criteria.h"
#include "store/store_status.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// A handle: it holds no state of its own and must not outlive the store that made it.
class FavoritesFacet {
public:
    // In the order they were first added; unreadable rows are skipped, not repaired.
    std::vector<FavoriteRef> favorites();
    StoreStatus addFavorite(const FavoriteRef& favorite);
    StoreStatus removeFavorite(const FavoriteRef& favorite);
    // Stored as passed; '' clears it.
    StoreStatus setFileNote(std::int64_t id, const std::string& note);
    // Stores the cleaned name (see cleanName); a name that cleans to nothing clears it.
    StoreStatus setDisplayName(std::int64_t fileId, const std::optional<std::string>& name);
    // Creates a smart folder (no id) or updates one. The id; absent when the write
    // failed or no row has the given id.
    StoreValue<std::int64_t> saveSmartFolder(std::optional<std::int64_t> id, const std::string& name,
                                                const SmartCriteria& criteria);
    // By name with ASCII letters compared without case; undecodable rows skipped.
    std::vector<SmartFolder> smartFolders();
    StoreStatus deleteSmartFolder(std::int64_t id);

private:
    friend class IndexStore;
    using Impl = IndexStore::Impl;
    explicit FavoritesFacet(IndexStore::Impl& impl) : impl_(&impl) {}

    IndexStore::Impl* impl_;
};

}  // namespace orvane
