#pragma once
// The store's literal word search: the files whose text, disk name or notes
// hold required words and phrases and none of the excluded ones. Reached as
// IndexStore::searchFacet(); runs on the store's queue like every other store call.

#include "store/index_store.h"
#include "store/search_rows.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// A handle: it holds no state of its own and must not outlive the store that made it.
class SearchFacet {
public:
    // Searches content, disk name and notes of files that are not missing. A term
    // matches in any ASCII case; a non-ASCII term in its lower, capitalised, upper
    // and given forms. Empty terms are ignored.
    //
    // The candidates (all when `among` is absent) that contain every term of
    // `containingAll` and none of `containingNone`. With no terms, `among`
    // unchanged.
    std::vector<std::int64_t> fileIdsContaining(const std::optional<std::vector<std::int64_t>>& among,
                                                const std::vector<std::string>& containingAll,
                                                const std::vector<std::string>& containingNone, int limit);
    // The same filter, with a snippet; empty when `containingAll` has no term.
    std::vector<ExactMatchRow> exactMatches(const std::optional<std::vector<std::int64_t>>& among,
                                            const std::vector<std::string>& containingAll,
                                            const std::vector<std::string>& containingNone,
                                            const std::string& snippetAround, int limit);

private:
    friend class IndexStore;
    using Impl = IndexStore::Impl;
    explicit SearchFacet(IndexStore::Impl& impl) : impl_(&impl) {}

    IndexStore::Impl* impl_;
};

}  // namespace orvane
