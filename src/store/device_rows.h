#pragma once
// A computer as the store lists it (IndexStore::devicesFacet()). Plain data.

#include <string>

namespace orvane {

struct DeviceRow {
    std::string id;
    std::string name;
    bool isSelf = false;
    double lastSeen = 0;
    std::string icon;  // empty when none was reported
    bool operator==(const DeviceRow&) const = default;
};

}  // namespace orvane
