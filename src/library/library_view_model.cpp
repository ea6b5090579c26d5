// The model's lifetime, its answers to outside events, record loading and the
// sidebar's data. The search lives in library_search.cpp, the file selection in
// library_selection.cpp.

#include "library/library_view_model.h"

#include "base/key_value_store.h"
#include "base/log.h"
#include "base/serial_queue.h"
#include "base/settings_keys.h"
#include "base/text.h"
#include "base/unset_members.h"
#include "extract/media_tool_runner.h"
#include "library/library_jobs.h"
#include "platform/volumes.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_favorites.h"
#include "store/index_store_scopes.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace orvane {

namespace {

// The date of rows that are not files: earlier than any file's (year 1).
constexpr double kDistantPast = -62135596800.0;

std::mutex& activeLock() {
    static std::mutex lock;
    return lock;
}
std::weak_ptr<LibraryViewModel>& activeModel() {
    static std::weak_ptr<LibraryViewModel> model;
    return model;
}
// Lists of rows up to this length are freed where they are let go of; longer
// ones on the disposal lane.
constexpr std::size_t kRowsFreedInPlace = 2000;

}  // namespace

// ---- Background lanes ----

SerialQueue& LibraryJobs::lane(Lane which) {
    // The text helpers' process-wide objects (the collator, the case and break
    // iterators) are made first so that they are destroyed after the workers at
    // exit: a job still sorting then must not find its collator gone.
    static const bool textReady = localizedStandardCompare("a", "b") < 0 && !lowercased("A").empty() &&
                                  graphemeCount("ab") == 2 && !caseFolded("A").empty();
    (void)textReady;
    // One worker per kind of job, shared by every model, so a slow sidebar
    // refresh never holds up a search. They live as long as the process: a job
    // may hold the last reference to a model, which must not own its own thread.
    static SerialQueue records("org.orvane.library.records");
    static SerialQueue sidebar("org.orvane.library.sidebar");
    static SerialQueue search("org.orvane.library.search");
    static SerialQueue searchPool("org.orvane.library.search-pool");
    static SerialQueue durations("org.orvane.library.durations");
    switch (which) {
        case Lane::records: return records;
        case Lane::sidebar: return sidebar;
        case Lane::search: return search;
        case Lane::searchPool: return searchPool;
        case Lane::durations: break;
    }
    return durations;
}

namespace {
struct RunningJobs {
    std::mutex lock;
    std::condition_variable idle;
    std::size_t count = 0;
};
RunningJobs& runningJobs() {
    static RunningJobs jobs;
    return jobs;
}
}  // namespace

void LibraryJobs::run(Lane which, std::function<void()> work) {
    RunningJobs& jobs = runningJobs();
    {
        std::lock_guard hold(jobs.lock);
        ++jobs.count;
    }
    auto held = std::make_shared<std::function<void()>>(std::move(work));
    lane(which).async([held, &jobs] {
        struct Ended {
            const std::shared_ptr<std::function<void()>>& held;
            RunningJobs& jobs;
            ~Ended() {
                *held = nullptr;  // what the job holds goes before it counts as ended
                std::lock_guard hold(jobs.lock);
                if (--jobs.count == 0) jobs.idle.notify_all();
            }
        } ended{held, jobs};
        (*held)();
    });
}

void LibraryViewModel::waitForBackgroundWork() {
    RunningJobs& jobs = runningJobs();
    std::unique_lock hold(jobs.lock);
    jobs.idle.wait(hold, [&] { return jobs.count == 0; });
}

std::int64_t LibraryJobs::millisSince(TimePoint start, TimePoint end) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
}

bool LibraryJobs::trimmedLengthAtLeastTwo(std::string_view text) {
    const auto horizontal = [](char32_t c) { return c == U' ' || c == U'\t'; };
    const std::string_view core = trimmed(text, +horizontal);
    return !core.empty() && graphemeCount(core) >= 2;
}

void LibraryViewModel::runInBackground(int lane, Work work) {
    if (connections_.background) {
        connections_.background(std::move(work));
        return;
    }
    LibraryJobs::run(static_cast<LibraryJobs::Lane>(lane), std::move(work));
}

// ---- Lifetime ----

LibraryViewModel::LibraryViewModel(IndexStore& store, SearchEngine& engine, MainExecutor& main,
                                   KeyValueStore& settings, LibraryConnections connections)
    : store_(store), engine_(engine), main_(main), settings_(settings), connections_(std::move(connections)) {
    if (!connections_.mountedVolumeUUIDs) connections_.mountedVolumeUUIDs = [] { return Volumes::mountedUUIDs(); };
    if (!connections_.mediaDuration) {
        connections_.mediaDuration = [](const std::string& path) -> std::optional<double> {
            const auto probe = ExternalTools::probe(path);
            return probe ? probe->duration : std::nullopt;
        };
    }
    mountedVolumeUUIDs_ = connections_.mountedVolumeUUIDs();
    search_.savedSearches_ = SavedSearch::load(settings_);
}

LibraryViewModel::~LibraryViewModel() = default;

std::shared_ptr<LibraryViewModel> LibraryViewModel::create(IndexStore& store, SearchEngine& engine,
                                                           MainExecutor& main, KeyValueStore& settings,
                                                           LibraryConnections connections) {
    std::shared_ptr<LibraryViewModel> model(
        new LibraryViewModel(store, engine, main, settings, std::move(connections)));
    {
        std::lock_guard hold(activeLock());
        activeModel() = model;
    }
    model->start();
    return model;
}

std::shared_ptr<LibraryViewModel> LibraryViewModel::active() {
    std::lock_guard hold(activeLock());
    return activeModel().lock();
}

void LibraryViewModel::start() {
    // The handlers hold the model weakly and hop to the main thread, wherever
    // the notification was sent from.
    const std::weak_ptr<LibraryViewModel> weak = weak_from_this();
    MainExecutor& main = main_;
    const auto subscribe = [&](const LibraryConnections::Subscribe& to, void (LibraryViewModel::*handler)()) {
        if (!to) return;
        to([weak, &main, handler] {
            main.post([weak, handler] {
                if (auto self = weak.lock()) (self.get()->*handler)();
            });
        });
    };
    subscribe(connections_.indexDidChange, &LibraryViewModel::indexDidChange);
    subscribe(connections_.embedderDidChange, &LibraryViewModel::embedderDidChange);
    subscribe(connections_.volumesDidChange, &LibraryViewModel::volumesDidChange);
    refreshSidebar();
    refreshRecords();
}

std::uint64_t LibraryViewModel::observe(Observer observer) {
    const std::uint64_t token = nextObserver_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void LibraryViewModel::unobserve(std::uint64_t token) { observers_.erase(token); }

void LibraryViewModel::announce(Property property) {
    // A copy: an observer may add or remove observers while it is told.
    const auto observers = observers_;
    for (const auto& [token, observer] : observers) observer(property);
}

void LibraryViewModel::setAskPanelOpen(bool open) {
    askPanelOpen_ = open;
    announce(Property::askPanelOpen);
}

void LibraryViewModel::requestFileViewFocus() {
    // The Overview shows no file view: its rows, hidden behind the board,
    // must never take the keys.
    if (!selection_) return;
    ++fileViewFocusRequest_;
    announce(Property::fileViewFocusRequest);
}

bool LibraryViewModel::aiEnabled() const {
    const auto stored = settings_.value(Settings::answeringEnabled.key);
    if (!stored) return true;
    if (const bool* b = std::get_if<bool>(&*stored)) return *b;
    return true;
}

void LibraryViewModel::refreshAll() {
    refreshSidebar();
    refreshRecords();
}

// ---- Outside events ----

void LibraryViewModel::indexDidChange() {
    if (indexChangeCoalescer_) indexChangeCoalescer_->store(true);
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    const std::weak_ptr<LibraryViewModel> weak = weak_from_this();
    main_.postAfter(kIndexChangeCoalescing, [weak, cancelled] {
        if (cancelled->load()) return;
        auto self = weak.lock();
        if (!self) return;
        self->refreshAll();
        // Repeat an active search on the changed index; it replaces the one
        // refreshRecords() has just started.
        if (self->search_.active()) self->search_.schedule();
    });
    indexChangeCoalescer_ = std::move(cancelled);
}

void LibraryViewModel::embedderDidChange() {
    if (search_.active()) search_.schedule();
}

void LibraryViewModel::volumesDidChange() {
    mountedVolumeUUIDs_ = connections_.mountedVolumeUUIDs();
    announce(Property::mountedVolumeUUIDs);
    if (connections_.requestIndexingPass) connections_.requestIndexingPass();
    if (connections_.restartWatcher) connections_.restartWatcher();
}

// ---- Records ----

bool LibraryViewModel::cairnsAboveFiles() const { return readSetting(settings_, Settings::cairnsAboveFiles); }

std::optional<SmartCriteria> LibraryViewModel::smartCriteria(const LibraryScope& scope) const {
    const auto* smart = std::get_if<LibraryScope::Smart>(&scope.value);
    if (!smart) return std::nullopt;
    for (const SmartFolder& folder : sidebar_.smartFolders()) {
        if (folder.id == smart->id) return folder.criteria;
    }
    for (const SmartFolder& folder : store_.favoritesFacet().smartFolders()) {
        if (folder.id == smart->id) return folder.criteria;
    }
    return std::nullopt;
}

RecordItem LibraryViewModel::childCairnRow(const Cairn& cairn, const std::map<std::int64_t, int>& counts,
                                           const std::set<std::int64_t>& withContent) const {
    RecordItem row;
    row.id = -cairn.id;
    row.name = cairn.name;
    const auto count = counts.find(cairn.id);
    row.size = count == counts.end() ? 0 : count->second;
    row.kind = cairn.linkedPath && readSetting(settings_, Settings::linkedCairnsEnabled) ? "Connected Cairn" : "Cairn";
    row.modified = row.created = row.added = kDistantPast;
    row.notes = cairn.notes;
    row.cairnColor = cairn.color;
    row.cairnHasContent = withContent.count(cairn.id) > 0;
    return row;
}

void LibraryViewModel::refreshRecords() {
    search_.forgetSimilar();
    if (search_.active()) {
        // While a search is active it owns the rows.
        search_.schedule();
        return;
    }
    search_.forgetTerms();
    LibraryScope scope = scopeOf(selection_);
    std::optional<SmartCriteria> criteria = smartCriteria(scope);
    // The recent lists keep the store's order, newest first.
    const bool recentList = std::holds_alternative<LibraryScope::RecentlyAdded>(scope.value) ||
                            std::holds_alternative<LibraryScope::RecentlyModified>(scope.value);
    const std::uint64_t generation = ++recordLoadGeneration_;
    const TimePoint requested = Clock::now();
    auto self = shared_from_this();
    runInBackground(static_cast<int>(LibraryJobs::Lane::records),
                    [self, generation, scope = std::move(scope), criteria = std::move(criteria), recentList,
                     keys = sortOrder_, cairnsFirst = cairnsAboveFiles(), counts = sidebar_.cairnCounts(),
                     withContent = sidebar_.cairnsWithContent(), requested]() mutable {
        const TimePoint started = Clock::now();
        std::vector<RecordItem> children;
        if (const auto* cairn = std::get_if<LibraryScope::Cairn>(&scope.value)) {
            for (const Cairn& c : self->store_.cairnsFacet().cairns()) {
                if (c.parentId == cairn->id) children.push_back(self->childCairnRow(c, counts, withContent));
            }
        }
        const TimePoint queryStart = Clock::now();
        std::vector<RecordItem> rows = self->store_.scopesFacet().records(scope, criteria, false);
        const TimePoint queryEnd = Clock::now();
        rows.insert(rows.end(), std::make_move_iterator(children.begin()), std::make_move_iterator(children.end()));
        if (!recentList) rows = RecordOrder::ordered(std::move(rows), keys, cairnsFirst);
        const auto sched = LibraryJobs::millisSince(started, queryStart);
        const auto query = LibraryJobs::millisSince(queryStart, queryEnd);
        MainExecutor& main = self->main_;
        main.post([self = std::move(self), generation, scope = std::move(scope), rows = std::move(rows), requested,
                   sched, query]() mutable {
            const auto total = LibraryJobs::millisSince(requested, Clock::now());
            if (total > kSlowLoadMillis) {
                log("Orvane refreshRecords[", describe(scope), "]: total ", total, "ms (sched ", sched,
                    "ms, query ", query, "ms) → ", rows.size(), " items");
            }
            // Only the newest load may publish, and only while no search took
            // over and the selection still shows the scope it loaded.
            if (generation != self->recordLoadGeneration_ || self->search_.active() ||
                !(scopeOf(self->selection_) == scope)) {
                return;
            }
            if (rows == self->records_) return;
            self->assignRecords(std::move(rows));
            self->fileSelection_.assign(self->fileSelection_.listed(true));
        });
    });
}

void LibraryViewModel::assignRecords(std::vector<RecordItem> rows) {
    std::vector<RecordItem> old = std::move(records_);
    records_ = std::move(rows);
    announce(Property::records);
    if (renameWhenListed_ && std::any_of(records_.begin(), records_.end(),
                                         [&](const RecordItem& row) { return row.id == *renameWhenListed_; })) {
        const std::int64_t id = *renameWhenListed_;
        renameWhenListed_.reset();
        setSelectedRecordIDs({id});
        renamingRecordID_ = id;
        announce(Property::renamingRecordID);
    }
    auto newest = RecordOrder::newestAdded(records_);
    if (newest != recentlyAdded_) {
        recentlyAdded_ = std::move(newest);
        announce(Property::recentlyAdded);
    }
    if (RecordOrder::isBulkReplacement(old, records_)) {
        ++recordsBulkGeneration_;
        announce(Property::recordsBulkGeneration);
    }
    // Freeing tens of thousands of rows takes the main thread milliseconds. They
    // are freed on the records lane, between two loads: freed beside a load, the
    // frees and the load's allocations took turns at the allocator's locks and
    // the load took a quarter longer.
    if (old.size() > kRowsFreedInPlace) {
        LibraryJobs::run(LibraryJobs::Lane::records, [old = std::move(old)]() mutable { old = {}; });
    }
}

void LibraryViewModel::setSortOrder(SortOrder order) {
    sortOrder_ = std::move(order);
    announce(Property::sortOrder);
    applySort();
}

void LibraryViewModel::applySort() {
    assignRecords(RecordOrder::ordered(records_, sortOrder_, cairnsAboveFiles()));
}

// ---- Sidebar ----

bool LibraryViewModel::sidebarSelectionExpands() const {
    if (!selection_) return false;
    const auto* folder = std::get_if<SidebarItem::Folder>(&selection_->value);
    return folder && sidebar_.folderHasChildren(folder->path);
}

std::string LibraryViewModel::scopeTitle() const {
    if (!selection_) return "Overview";
    const auto& v = selection_->value;
    if (std::holds_alternative<SidebarItem::Inbox>(v)) return "Inbox";
    if (std::holds_alternative<SidebarItem::All>(v)) return "All Files";
    if (const auto* f = std::get_if<SidebarItem::Folder>(&v)) {
        const auto slash = f->path.rfind('/');
        return slash == std::string::npos ? f->path : f->path.substr(slash + 1);
    }
    if (const auto* b = std::get_if<SidebarItem::Builtin>(&v)) return std::string(SidebarItem::rawValue(*b));
    if (const auto* s = std::get_if<SidebarItem::Smart>(&v)) {
        for (const SmartFolder& folder : sidebar_.smartFolders()) {
            if (folder.id == s->id) return folder.name;
        }
        return "Smart Folder";
    }
    if (const auto* t = std::get_if<SidebarItem::Tag>(&v)) return t->name;
    if (const auto* c = std::get_if<SidebarItem::Cairn>(&v)) return sidebar_.cairnName(c->id).value_or("Cairn");
    if (const auto* fav = std::get_if<SidebarItem::Favorite>(&v)) {
        for (const FavoriteEntry& e : sidebar_.favorites()) {
            if (e.ref == fav->ref) return e.name;
        }
        return "Favorite";
    }
    const auto& saved = std::get<SidebarItem::SavedSearch>(v);
    for (const SavedSearch& s : search_.savedSearches()) {
        if (s.id == saved.id) return s.name;
    }
    return "Saved Search";
}

}  // namespace orvane
