// What the sidebar lists: its refresh off the main thread, the newest one's
// publishing, the favourites resolved against what still exists, and lookups
// in the trees shown.

#include "library/library_sidebar.h"

#include "base/log.h"
#include "library/library_jobs.h"
#include "library/library_view_model.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_favorites.h"
#include "store/index_store_files.h"
#include "store/index_store_folders.h"
#include "store/index_store_scopes.h"
#include "store/index_store_tags.h"

#include <algorithm>
#include <utility>

namespace orvane {

using Property = LibraryViewModel::Property;

namespace {
// Reads what the sidebar lists into one Snapshot on a background lane and posts it to the main
// executor, where apply publishes it field by field unless a newer refresh has been asked for.
// Lookups such as cairnName and folderHasChildren search the published trees, so they answer from
// the last state applied and do not query the index. The tag colours belong to no single sidebar:
// they sit in this function's static table, which apply replaces and tagColorOverrides hands out.
std::map<std::string, std::string>& tagColorTable() {
    static std::map<std::string, std::string> table;
    return table;
}
}  // namespace

LibrarySidebar::LibrarySidebar(LibraryViewModel& model) : model_(model) {}

LibrarySidebar::~LibrarySidebar() = default;

// The result of one whole read. The background job fills its own Snapshot and leaves the sidebar's
// fields alone; those change on the main thread only, once the finished value has been moved
// there.
struct LibrarySidebar::Snapshot {
    std::vector<FolderNode> folderTree;
    std::vector<TagInfo> tags;
    SidebarCounts counts;
    std::set<std::int64_t> cairnsWithContent;
    std::vector<SmartFolder> smartFolders;
    std::vector<Cairn> cairns;
    std::vector<FavoriteEntry> favorites;
    std::map<std::string, std::string> tagColors;
};

void LibrarySidebar::refresh() {
    // The number is taken when the refresh is asked for, not when it finishes. If refresh 4 ends
    // after refresh 5 was requested, apply compares 4 with 5 and drops it.
    const std::uint64_t generation = ++generation_;
    // The shared pointer keeps the model, and with it this sidebar, alive until the job and its
    // posted closure are done.
    auto self = model_.shared_from_this();
    model_.runInBackground(static_cast<int>(LibraryJobs::Lane::sidebar), [self, generation]() mutable {
        IndexStore& store = self->store_;
        Snapshot s;
        const TimePoint t0 = Clock::now();
        // Read once and used twice, for the folder tree and for resolving favourites, so both see
        // the same watched folders.
        const std::vector<FolderRef> folders = store.foldersFacet().folders();
        const TimePoint dirsStart = Clock::now();
        // With no watched folders the query for file directories is skipped and the tree is built
        // from two empty lists.
        s.folderTree = SidebarTrees::buildTree(folders, folders.empty() ? std::vector<std::string>{}
                                                                        : store.filesFacet().allFileDirectories());
        const TimePoint dirsEnd = Clock::now();
        s.tags = store.tagsFacet().allTags();
        s.smartFolders = store.favoritesFacet().smartFolders();
        const TimePoint cairnsStart = Clock::now();
        s.cairns = SidebarTrees::buildCairnTree(store.cairnsFacet().cairns());
        const TimePoint cairnsEnd = Clock::now();
        std::vector<std::int64_t> cairnIds;
        // Counts are wanted for nested Cairns as well as top-level ones, so the tree is flattened
        // into ids before sidebarCounts is called.
        for (const auto& [cairn, depth] : SidebarTrees::flatten(s.cairns)) cairnIds.push_back(cairn.id);
        const TimePoint countsStart = Clock::now();
        s.counts = store.scopesFacet().sidebarCounts(s.smartFolders, cairnIds);
        const TimePoint countsEnd = Clock::now();
        s.cairnsWithContent = store.cairnsFacet().cairnsWithContent();
        // This has to come after the Cairns, folders and tags are read: a favourite is kept only
        // if found in these lists, so resolving against an unfilled one would drop valid entries.
        s.favorites = resolveFavorites(store.favoritesFacet().favorites(), store, s.cairns, folders, s.tags);
        s.tagColors = store.tagsFacet().tagColors();
        const TimePoint end = Clock::now();
        log("Orvane refreshSidebar: total ", LibraryJobs::millisSince(t0, end), "ms (dirs ",
            LibraryJobs::millisSince(dirsStart, dirsEnd), ", cairns ", LibraryJobs::millisSince(cairnsStart, cairnsEnd),
            " [", cairnIds.size(), "], counts ", LibraryJobs::millisSince(countsStart, countsEnd), ", rest ",
            LibraryJobs::millisSince(countsEnd, end), ")");
        // The executor is reached through a reference because self is moved into the posted
        // closure. That move passes on the job's hold on the model, so the job does not release it
        // on the background thread; the lambda is mutable because a const capture would be copied
        // instead.
        MainExecutor& main = self->main_;
        main.post([self = std::move(self), generation, s = std::move(s)]() mutable {
            self->sidebar_.apply(generation, std::move(s));
        });
    });
}

void LibrarySidebar::apply(std::uint64_t generation, Snapshot s) {
    // Refreshes can overlap; one asked for earlier that finishes later would
    // show an older library, so only the newest publishes.
    if (generation != generation_) return;
    // Works for plain counts and whole lists alike, as both compare with ==. A total going from 40
    // to 41 is stored and announced, while 40 to 40 announces nothing. Fields are published in
    // turn, so when one property is announced the fields further down still hold their old values.
    const auto assign = [this](auto& field, auto&& value, Property property) {
        if (field == value) return;
        field = std::move(value);
        model_.announce(property);
    };
    assign(folderTree_, std::move(s.folderTree), Property::folderTree);
    assign(tags_, std::move(s.tags), Property::tags);
    assign(unfiledCount_, s.counts.unfiled, Property::unfiledCount);
    assign(totalCount_, s.counts.total, Property::totalCount);
    assign(untaggedFileCount_, s.counts.untagged, Property::untaggedFileCount);
    assign(cairnCounts_, std::move(s.counts.cairns), Property::cairnCounts);
    assign(cairnsWithContent_, std::move(s.cairnsWithContent), Property::cairnsWithContent);
    assign(smartCounts_, std::move(s.counts.smart), Property::smartCounts);
    assign(smartFolders_, std::move(s.smartFolders), Property::smartFolders);
    assign(cairns_, std::move(s.cairns), Property::cairns);
    assign(favorites_, std::move(s.favorites), Property::favorites);
    // The colours have no property of their own here, so a changed table is announced as
    // everything.
    if (s.tagColors != tagColorTable()) {
        tagColorTable() = std::move(s.tagColors);
        model_.announce(Property::everything);
    }
    // An empty library's first counts equal the defaults; they are news all the same.
    if (!std::exchange(loaded_, true)) model_.announce(Property::totalCount);
}

// The reference stays valid for the life of the process, but its contents change when any model
// applies a refresh with different colours.
const std::map<std::string, std::string>& LibrarySidebar::tagColorOverrides() { return tagColorTable(); }

// Keeps the order of `refs` and leaves out those whose target is not found. Names come from the
// current rows, so a renamed Cairn shows its new name. Only files need a store query; the other
// kinds are checked against the lists passed in.
std::vector<LibrarySidebar::FavoriteEntry> LibrarySidebar::resolveFavorites(
    const std::vector<FavoriteRef>& refs, IndexStore& store, const std::vector<Cairn>& cairns,
    const std::vector<FolderRef>& folders, const std::vector<TagInfo>& tags) {
    std::vector<FavoriteEntry> entries;
    for (const FavoriteRef& ref : refs) {
        if (const auto* c = std::get_if<FavoriteRef::Cairn>(&ref.value)) {
            if (const Cairn* found = SidebarTrees::findCairn(cairns, c->id)) {
                entries.push_back({ref, found->name, "hexagon", std::nullopt});
            }
        } else if (const auto* f = std::get_if<FavoriteRef::Folder>(&ref.value)) {
            // A folder counts when it is a watched folder or lies below one. With "/a/b" watched,
            // "/a/b/c" passes because a slash follows the prefix, while "/a/bc" does not. The size
            // test comes first so that the index is within the path.
            const bool watched = std::any_of(folders.begin(), folders.end(), [&](const FolderRef& w) {
                return f->path == w.path || (f->path.size() > w.path.size() && f->path.compare(0, w.path.size(), w.path) == 0 &&
                                             f->path[w.path.size()] == '/');
            });
            if (watched) {
                // The label is the last path component: "/a/b/c" gives "c", and a path without a
                // slash is shown whole.
                const auto slash = f->path.rfind('/');
                entries.push_back({ref, slash == std::string::npos ? f->path : f->path.substr(slash + 1), "folder",
                                   std::nullopt});
            }
        } else if (const auto* file = std::get_if<FavoriteRef::File>(&ref.value)) {
            if (auto record = store.scopesFacet().record(file->id)) entries.push_back({ref, record->name, "doc", record->path});
        } else if (const auto* t = std::get_if<FavoriteRef::Tag>(&ref.value)) {
            const bool exists =
                std::any_of(tags.begin(), tags.end(), [&](const TagInfo& tag) { return tag.name == t->name; });
            if (exists) entries.push_back({ref, t->name, "tag", std::nullopt});
        }
    }
    return entries;
}

bool LibrarySidebar::isFavorite(const FavoriteRef& ref) const {
    // Asks the resolved list, so a stored favourite whose target was gone at the last refresh
    // counts as not being one.
    return std::any_of(favorites_.begin(), favorites_.end(), [&](const FavoriteEntry& e) { return e.ref == ref; });
}

std::optional<std::string> LibrarySidebar::cairnName(std::int64_t id) const {
    if (const Cairn* found = SidebarTrees::findCairn(cairns_, id)) return found->name;
    return std::nullopt;
}

// Returns a copy, which stays usable after a later refresh replaces the tree.
std::optional<Cairn> LibrarySidebar::cairn(std::int64_t withId) const {
    if (const Cairn* found = SidebarTrees::findCairn(cairns_, withId)) return *found;
    return std::nullopt;
}

std::vector<std::pair<Cairn, int>> LibrarySidebar::flatCairns() const { return SidebarTrees::flatten(cairns_); }

namespace {
// Searches depth first, testing a node before its children. The pointer leads into the tree passed
// in and is good only until that tree is changed.
const FolderNode* findFolder(const std::vector<FolderNode>& nodes, const std::string& path) {
    for (const FolderNode& n : nodes) {
        if (n.path == path) return &n;
        if (n.children) {
            if (const FolderNode* found = findFolder(*n.children, path)) return found;
        }
    }
    return nullptr;
}
}  // namespace

// False as well for a path the tree does not hold, and for a node whose child list is absent or
// empty.
bool LibrarySidebar::folderHasChildren(const std::string& path) const {
    const FolderNode* node = findFolder(folderTree_, path);
    return node && node->children && !node->children->empty();
}

// Reads on the calling thread, so the new tree is in place on return. It is announced even if
// equal to the old one, and counts and favourites are left as they were.
void LibrarySidebar::reloadCairns() {
    cairns_ = SidebarTrees::buildCairnTree(model_.store_.cairnsFacet().cairns());
    model_.announce(Property::cairns);
}

}  // namespace orvane
