#pragma once
// The values the store's lists and counts of a scope give besides the records
// themselves (IndexStore::scopesFacet()). Plain data.

#include <cstdint>
#include <map>
#include <string>

namespace orvane {

// What a search matches of one file: its name and its note.
struct NamedFile {
    std::int64_t id = 0;
    std::string name;  // display name when set, else the name on disk
    std::string notes;
    bool missing = false;
};

struct SidebarCounts {
    int total = 0;
    int untagged = 0;
    int unfiled = 0;                     // in no Cairn
    std::map<std::int64_t, int> smart;   // by smart-folder id
    std::map<std::int64_t, int> cairns;  // visible own files plus direct sub-Cairns
};

}  // namespace orvane
