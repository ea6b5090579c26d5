#pragma once
// A tag as the store lists it (IndexStore::tagsFacet()). A plain value;
// equality and hashing cover every field.

#include <cstddef>
#include <functional>
#include <string>

namespace orvane {

struct TagInfo {
    std::string name;
    int count = 0;
    bool operator==(const TagInfo&) const = default;
};

}  // namespace orvane

template <> struct std::hash<orvane::TagInfo> { std::size_t operator()(const orvane::TagInfo&) const; };
