#pragma once
// The store's tags: creating, applying, renaming, merging, colouring and
// deleting them, and the lists of them. Reached as IndexStore::tagsFacet();
// runs on the store's queue like every other store call.

#include "store/index_store.h"
#include "store/store_status.h"
#include "store/tag_rows.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// A handle: it holds no state of its own and must not outlive the store that made it.
class TagsFacet {
public:
    // A tag is its exact name (byte for byte). Names that create a tag or are the
    // target of a change lose spaces and tabs at both ends; a blank one does nothing.
    StoreStatus createTag(const std::string& name);
    // Creates the tag only when one of the files exists, and tags the files that do.
    StoreStatus addTag(const std::string& name, const std::vector<std::int64_t>& toFiles);
    StoreStatus removeTag(const std::string& name, const std::vector<std::int64_t>& fromFiles);
    // Replaces the file's whole tag set; an empty list clears it.
    StoreStatus setTags(std::int64_t fileId, const std::vector<std::string>& tags);
    // Deletes the tag, its links and its favourite.
    StoreStatus deleteTag(const std::string& name);
    // Renames the tag in place (it keeps its colour and identity), or merges it
    // into the tag that already has the new name (whose colour and identity win;
    // it ends a favourite only when the old tag was one).
    StoreStatus renameTag(const std::string& from, const std::string& to);
    StoreStatus setTagColor(const std::string& name, const std::optional<std::string>& color);
    std::map<std::string, std::string> tagColors();
    // Every tag with its number of files (hidden files counted only when shown),
    // by name with ASCII letters compared without case.
    std::vector<TagInfo> allTags();
    bool tagExists(const std::string& name);
    std::vector<std::string> tagNames(std::int64_t forFile);
    // Includes ids whose file row is gone.
    std::vector<std::int64_t> fileIdsTaggedWith(const std::string& tag);

private:
    friend class IndexStore;
    using Impl = IndexStore::Impl;
    explicit TagsFacet(IndexStore::Impl& impl) : impl_(&impl) {}

    IndexStore::Impl* impl_;
};

}  // namespace orvane
