#pragma once
// The drop shelf's decisions, free of Qt: what a finished drop says, and where
// the shelf goes next to the pointer. Coordinates are logical pixels with the
// origin at the top left and y growing downwards.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// The result of a drop: the ids of the recorded files and saved web links, and the
// number of dropped folders handed to the folder import (each becomes a Cairn).
struct DropOutcome {
    std::vector<std::int64_t> fileIds;
    int cairnsCreated = 0;

    bool addedSomething() const { return !fileIds.empty() || cairnsCreated > 0; }
};

// "Added 3 items to the Inbox", "Added 1 item and a Cairn", "Added 2 Cairns", …
// Nothing added gives an empty text (the shelf never shows it).
std::string dropSummary(const DropOutcome& outcome);

struct ShelfPoint {
    int x = 0;
    int y = 0;
    bool operator==(const ShelfPoint&) const = default;
};

struct ShelfRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Where the shelf's top-left corner goes for a pointer at `pointer`: its left edge
// 20 px left of the pointer and its top edge 12 px below it, then kept 8 px inside
// `available` (the screen without panels). When it does not fit, the top and the
// right limits win. Without a screen the proposal stands.
ShelfPoint shelfPosition(ShelfPoint pointer, int width, int height, const std::optional<ShelfRect>& available);

}  // namespace orvane
