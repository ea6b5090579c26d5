/*
 * Turns an import result into the shelf's one-line text and a pointer position into the shelf's
 * top-left corner, with plain arithmetic that keeps no state.
 */
#include "ui/shell/drop_shelf_layout.h"

#include <algorithm>

namespace orvane {
namespace {

constexpr int kLeftOfPointer = 20;
constexpr int kBelowPointer = 12;
constexpr int kScreenMargin = 8;

}  // namespace

std::string dropSummary(const DropOutcome& outcome) {
    const std::size_t n = outcome.fileIds.size();
    const int c = outcome.cairnsCreated;
    const std::string items = std::to_string(n) + " item" + (n == 1 ? "" : "s");
    const std::string cairns = c == 1 ? std::string("a Cairn") : std::to_string(c) + " Cairns";
    if (n > 0 && c > 0) return "Added " + items + " and " + cairns;
    if (n > 0) return "Added " + items + " to the Inbox";
    if (c > 0) return "Added " + cairns;
    return {};
}

ShelfPoint shelfPosition(ShelfPoint pointer, int width, int height, const std::optional<ShelfRect>& available) {
    ShelfPoint at{pointer.x - kLeftOfPointer, pointer.y + kBelowPointer};
    if (!available) return at;
    const ShelfRect& v = *available;
    // Bottom and left limits first, so that the top and right ones win a conflict.
    at.y = std::min(at.y, v.y + v.height - height - kScreenMargin);
    at.x = std::max(at.x, v.x + kScreenMargin);
    at.y = std::max(at.y, v.y + kScreenMargin);
    // For a shelf 264 px wide on a screen 1920 px wide that starts at 0, a pointer at x = 1900
    // proposes 1880, and this limit of 1920 - 264 - 8 pulls it back to 1648.
    at.x = std::min(at.x, v.x + v.width - width - kScreenMargin);
    return at;
}

}  // namespace orvane
