#pragma once
// A Cairn as the store hands it out, the rule for how deep Cairns nest, and
// the undo record of a deleted Cairn subtree (IndexStore::cairnsFacet()).
// Plain values; equality and hashing cover every field.

#include "base/key_value_store.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane {

// One Cairn: a database-only group of files that may nest.
struct Cairn {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::int64_t> parentId;
    std::optional<std::string> linkedPath;
    std::optional<std::string> color;
    std::string notes;
    std::optional<std::vector<Cairn>> children;  // only in trees built by the caller

    // This Cairn alone, without copying its subtree.
    Cairn withoutChildren() const { return {id, name, parentId, linkedPath, color, notes, std::nullopt}; }

    bool operator==(const Cairn&) const = default;
};

// The deepest nesting of Cairns kept, in levels (a top-level Cairn is level 1).
// Folder trees on real disks nest a few dozen levels and trees made by hand
// fewer still, so 256 leaves a wide margin; deeper trees come only from damaged
// or hostile snapshots, and a nested tree's copies stay shallow on the stack.
inline constexpr std::size_t kMaxCairnDepth = 256;

namespace CairnNesting {
// Where each of a list of Cairns is placed, given the index of each one's
// parent in the same list (absent at the top level). A Cairn below
// kMaxCairnDepth levels moves up to sit beside its ancestor on the deepest
// level; Cairns the top level does not reach (whose parent is missing or on a
// loop) are left unplaced. One pass over the list, no recursion.
struct Placement {
    std::vector<std::optional<std::size_t>> parent;  // for placed Cairns
    std::vector<bool> placed;
    std::vector<std::size_t> order;  // placed Cairns, each after its parent, siblings in list order
    std::size_t movedUp = 0;         // Cairns placed above their own parent
    std::size_t deepest = 0;         // levels of the deepest chain as given
};
Placement place(const std::vector<std::optional<std::size_t>>& parents);

// Visits a nested tree depth-first, each Cairn before its children, with its
// depth (0 at the top) and its parent's id, until `visit` returns true; gives
// that Cairn, or none. Iterative, so a deep tree costs heap, not stack.
using Visit = std::function<bool(const Cairn&, int depth, std::optional<std::int64_t> parent)>;
const Cairn* walk(const std::vector<Cairn>& tree, const Visit& visit);
const Cairn* find(const std::vector<Cairn>& tree, std::int64_t id);
}  // namespace CairnNesting

// The undo record of a deleted Cairn subtree.
struct CairnBackup {
    struct Row {
        std::int64_t id = 0;
        std::optional<std::int64_t> parentId;
        std::string name;
        int position = 0;
        std::optional<std::string> linkedPath;
        std::optional<Bytes> linkedBookmark;
        std::optional<std::string> color;
        std::string notes;
        std::optional<std::string> sourcePath;
        std::optional<std::string> guid;
        bool operator==(const Row&) const = default;
    };
    std::vector<Row> rows;  // top-level Cairns first, then by id
    std::vector<std::pair<std::int64_t, std::int64_t>> memberships;  // (Cairn id, file id)
    std::vector<std::int64_t> favoriteCairnIds;  // Cairns of the subtree that were favourites
    bool complete = true;  // false when a read failed: the backup misses rows
    bool operator==(const CairnBackup&) const = default;
};

}  // namespace orvane

template <> struct std::hash<orvane::Cairn> { std::size_t operator()(const orvane::Cairn&) const; };
