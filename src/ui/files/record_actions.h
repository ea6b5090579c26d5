#pragma once
// What every file view asks of its owner about a record: opening, the quick
// preview, renaming in place and the record's menu. Each view's own action set
// adds what only it has (sorting, grid clicks, the column browser's
// selection). Unset callbacks do nothing.

#include "store/library_records.h"

#include <functional>
#include <optional>
#include <string>

class QMenu;

namespace orvane {

struct RecordActions {
    // Opening, one call per selected record in list order.
    std::function<void(const RecordItem&)> open;
    std::function<void()> quickLookSelection;
    // True when a rename began (exactly one record selected).
    std::function<bool()> beginRenameSelection;
    // A new name, or none when the edit was cancelled; in the column browser a
    // Cairn row comes as its Cairn item (negative id).
    std::function<void(const RecordItem&, std::optional<std::string>)> endRename;
    // The right-clicked record's menu, built on each call; the view takes it.
    std::function<QMenu*(const RecordItem&)> recordMenu;
    // "Did you mean …" chosen over an empty search result: searches the suggestion.
    std::function<void()> acceptSuggestion;
};

}  // namespace orvane
