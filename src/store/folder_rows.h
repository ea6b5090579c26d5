#pragma once
// A folder of the library as the store lists it (IndexStore::foldersFacet()).
// A plain value; equality and hashing cover every field.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace orvane {

struct FolderRef {
    std::int64_t id = 0;
    std::string path;
    bool operator==(const FolderRef&) const = default;
};

}  // namespace orvane

template <> struct std::hash<orvane::FolderRef> { std::size_t operator()(const orvane::FolderRef&) const; };
