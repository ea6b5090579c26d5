/*
 * Turns favourites into stored text and back, tells which files are ignored or hidden, lays out
 * nested Cairns and hashes the library's records. A favourite goes out through kindWord() and
 * key() and comes back through fromStored(), so the three must agree. place() works on list
 * indexes and decides who sits under whom; walk() goes over a tree already built, and find() is a
 * walk that stops at an id. Nothing here keeps state between calls.
 */
#include "store/favorite_rows.h"
#include "store/folder_rows.h"
#include "store/library_records.h"

#include "base/key_value_store.h"
#include "base/settings_keys.h"
#include "platform/trash_folders.h"
#include "store/store_internal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <string>
#include <system_error>

namespace orvane {

bool RecordItem::isInTrash() const { return TrashFolders::holds(path); }

namespace {

// A whole decimal 64-bit integer: optional sign, digits, nothing else.
std::optional<std::int64_t> wholeDecimal(std::string_view text) {
    // from_chars takes a minus but no plus, so a plus is removed here, and a digit must follow it:
    // "+7" gives 7, while "+-7" and a lone "+" give nothing.
    const bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    if (text.empty() || (plus && (text.front() < '0' || text.front() > '9'))) return std::nullopt;
    std::int64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// Folder and tag keys are taken as they are, even empty. An id comes back normalised: "+7" is read
// as 7, and key() then writes "7".
std::optional<FavoriteRef> FavoriteRef::fromStored(std::string_view kind, std::string_view key) {
    if (kind == "cairn") {
        if (auto id = wholeDecimal(key)) return cairn(*id);
        return std::nullopt;
    }
    if (kind == "folder") return folder(std::string(key));
    if (kind == "file") {
        if (auto id = wholeDecimal(key)) return file(*id);
        return std::nullopt;
    }
    if (kind == "tag") return tag(std::string(key));
    return std::nullopt;
}

std::string_view FavoriteRef::kindWord() const {
    // Indexed by the variant's alternative, so the words must stand in the order the alternatives
    // are declared.
    static constexpr std::array<std::string_view, 4> kWords = {"cairn", "folder", "file", "tag"};
    return kWords[value.index()];
}

std::string FavoriteRef::key() const {
    struct Key {
        std::string operator()(const Cairn& c) const { return std::to_string(c.id); }
        std::string operator()(const Folder& f) const { return f.path; }
        std::string operator()(const File& f) const { return std::to_string(f.id); }
        std::string operator()(const Tag& t) const { return t.name; }
    };
    return std::visit(Key{}, value);
}

namespace IndexFilter {

bool isIgnorable(const std::filesystem::path& location) {
    const std::string name = location.filename().string();
    for (auto junk : kIgnorableNames) {
        if (name == junk) return true;
    }
    // The custom-icon file: "Icon" followed by a carriage return.
    return name.size() == 5 && name.starts_with("Icon") && name.back() == '\r';
}

}  // namespace IndexFilter

namespace HiddenFiles {

namespace {
// A ".hidden" list longer than this is not read: it is a plain list of names.
constexpr std::uintmax_t kMaxHiddenListBytes = 1 << 20;
}  // namespace

bool isHidden(const std::filesystem::path& location) {
    const std::string name = location.filename().string();
    if (name.starts_with(".")) return true;
    // A path that ends in a slash has no file name. Without this check a blank line in the list
    // would match it.
    if (name.empty()) return false;
    const auto list = location.parent_path() / ".hidden";
    std::error_code error;
    const auto size = std::filesystem::file_size(list, error);
    if (error || size > kMaxHiddenListBytes) return false;
    std::ifstream in(list);
    std::string line;
    while (std::getline(in, line)) {
        // getline leaves the carriage return of a list with CRLF line ends, and the comparison
        // below is exact.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == name) return true;
    }
    return false;
}

}  // namespace HiddenFiles

namespace SearchUpgrade {

std::optional<bool> decision(const KeyValueStore& settings) {
    const auto value = settings.value(Settings::searchUpgradeApproved.key);
    if (!value || !std::holds_alternative<bool>(*value)) return std::nullopt;
    return std::get<bool>(*value);
}

}  // namespace SearchUpgrade

// `parents[i]` is the list index of i's parent, absent at the top level. A Cairn whose parent
// index is out of range or its own, or whose parents run in a circle, is not reached from the top:
// it stays unplaced and out of `order`.
CairnNesting::Placement CairnNesting::place(const std::vector<std::optional<std::size_t>>& parents) {
    const std::size_t n = parents.size();
    Placement p;
    p.parent.assign(n, std::nullopt);
    p.placed.assign(n, false);
    p.order.reserve(n);
    // Each Cairn's children in list order, as one array cut at `firstChild`.
    const auto hasParent = [&](std::size_t i) { return parents[i] && *parents[i] < n && *parents[i] != i; };
    // With parents {none, 0, 0, 1} the counts, kept one slot to the right, sum up to {0, 2, 3, 3,
    // 3} and `children` becomes {1, 2, 3}: 0 owns the slots from 0 up to 2, and 1 owns slot 2.
    std::vector<std::size_t> firstChild(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (hasParent(i)) ++firstChild[*parents[i] + 1];
    }
    for (std::size_t i = 0; i < n; ++i) firstChild[i + 1] += firstChild[i];
    std::vector<std::size_t> children(firstChild[n]);
    std::vector<std::size_t> next(firstChild.begin(), firstChild.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
        if (hasParent(i)) children[next[*parents[i]]++] = i;
    }

    // Breadth first from the top level: a Cairn is reached once, after its parent.
    std::vector<std::size_t> level(n, 0), givenLevel(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (parents[i]) continue;
        p.placed[i] = true;
        level[i] = givenLevel[i] = 1;
        p.order.push_back(i);
    }
    // `order` is also the queue: it grows while it is read, so its size is taken anew each time
    // round.
    for (std::size_t k = 0; k < p.order.size(); ++k) {
        const std::size_t at = p.order[k];
        p.deepest = std::max(p.deepest, givenLevel[at]);
        for (std::size_t c = firstChild[at]; c < firstChild[at + 1]; ++c) {
            const std::size_t child = children[c];
            if (p.placed[child]) continue;
            p.placed[child] = true;
            givenLevel[child] = givenLevel[at] + 1;
            // `givenLevel` is the depth as asked for, `level` the depth after moves. Were the
            // limit 3, the chain a, b, c, d, e would put d and then e under b, next to c:
            // `movedUp` is 2 and `deepest` still 5.
            if (level[at] < kMaxCairnDepth) {
                p.parent[child] = at;
                level[child] = level[at] + 1;
            } else {
                p.parent[child] = p.parent[at];
                level[child] = level[at];
                ++p.movedUp;
            }
            p.order.push_back(child);
        }
    }
    return p;
}

// Depth first, parents before children, with a stack of its own instead of recursion. The pointer
// returned points into `tree`, so it lasts only as long as the tree is left unchanged.
const Cairn* CairnNesting::walk(const std::vector<Cairn>& tree, const Visit& visit) {
    struct Level {
        const std::vector<Cairn>* cairns;
        std::size_t next;
        std::optional<std::int64_t> parent;
    };
    std::vector<Level> stack{{&tree, 0, std::nullopt}};
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.cairns->size()) {
            stack.pop_back();
            continue;
        }
        // `next` moves on before the push below, which may reallocate the stack and leave `level`
        // dangling. `c` lives in the tree, so it stays valid.
        const Cairn& c = (*level.cairns)[level.next++];
        if (visit(c, static_cast<int>(stack.size()) - 1, level.parent)) return &c;
        if (c.children && !c.children->empty()) stack.push_back({&*c.children, 0, c.id});
    }
    return nullptr;
}

const Cairn* CairnNesting::find(const std::vector<Cairn>& tree, std::int64_t id) {
    return walk(tree, [id](const Cairn& c, int, std::optional<std::int64_t>) { return c.id == id; });
}

}  // namespace orvane

using orvane::HashFeed;

std::size_t std::hash<orvane::RecordItem>::operator()(const orvane::RecordItem& r) const {
    HashFeed h;
    h << r.id << r.path << r.name << r.size << r.kind << r.modified << r.created << r.added << r.tags << r.isLoose
      << r.missing << r.diskName << r.volumeUUID << r.volumeName << r.volumeRemovable << r.notes << r.remoteDevice
      << r.remoteIcon << r.cairnColor << r.cairnHasContent << r.matchSnippet << r.matchLocator << r.matchKind;
    return h.value();
}

std::size_t std::hash<orvane::Cairn>::operator()(const orvane::Cairn& c) const {
    HashFeed h;
    h << c.id << c.name << c.parentId << c.linkedPath << c.color << c.notes << c.children;
    return h.value();
}

std::size_t std::hash<orvane::TagInfo>::operator()(const orvane::TagInfo& t) const {
    HashFeed h;
    h << t.name << t.count;
    return h.value();
}

std::size_t std::hash<orvane::FolderNode>::operator()(const orvane::FolderNode& n) const {
    HashFeed h;
    h << n.path << n.name << n.children;
    return h.value();
}

std::size_t std::hash<orvane::FolderRef>::operator()(const orvane::FolderRef& f) const {
    HashFeed h;
    h << f.id << f.path;
    return h.value();
}

std::size_t std::hash<orvane::FavoriteRef>::operator()(const orvane::FavoriteRef& f) const {
    HashFeed h;
    // The index keeps apart favourites whose keys read alike, such as Cairn 5 and file 5, both
    // "5".
    h << f.value.index() << f.key();
    return h.value();
}

std::size_t std::hash<orvane::LibraryScope>::operator()(const orvane::LibraryScope& s) const {
    using S = orvane::LibraryScope;
    HashFeed h;
    h << s.value.index();
    std::visit(
        [&](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, S::Folder> || std::is_same_v<T, S::FolderDirect>) h << c.path;
            else if constexpr (std::is_same_v<T, S::Tag>) h << c.name;
            else if constexpr (std::is_same_v<T, S::Smart> || std::is_same_v<T, S::Cairn>) h << c.id;
        },
        s.value);
    return h.value();
}
