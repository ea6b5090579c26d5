// The file selection: clicks, ranges, toggles, grid presses, arrow keys,
// revealing a file, and the total playing time of the selected media.

#include "base/file_name.h"
#include "library/library_selection.h"
#include "library/library_view_model.h"

#include "library/library_jobs.h"
#include "store/favorite_rows.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_scopes.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

namespace orvane {

namespace {

// Durations already measured, by path, for the whole process: reselecting
// media costs only a lookup. A file whose length changes keeps its first value.
struct DurationCache {
    std::mutex lock;
    std::unordered_map<std::string, double> seconds;
};
DurationCache& durationCache() {
    static DurationCache cache;
    return cache;
}

bool isMedia(const RecordItem& r) {
    const auto kind = FileKinds::category(lowercasedExtension(r.path));
    return kind == FileKindFilter::audio || kind == FileKindFilter::video;
}

}  // namespace

// ---- Sidebar selection ----

void LibraryViewModel::setSelection(std::optional<SidebarItem> item) {
    std::optional<SidebarItem> old = std::move(selection_);
    selection_ = std::move(item);
    announce(Property::selection);
    selectionDidChange(old);
}

void LibraryViewModel::selectionDidChange(const std::optional<SidebarItem>& old) {
    if (!(selection_ == old)) {
        deselectAll();
        renameWhenListed_.reset();
    }
    // Another Cairn, folder, smart folder or card opens as itself, without the
    // search the last one showed; typing first selects All Files (from no
    // selection) and keeps its text.
    if (old && !(selection_ == old) && !search_.text_.empty()) {
        search_.cancel();
        search_.text_.clear();
        search_.isSearching_ = false;
        search_.forgetTerms();
        announce(Property::searchText);
        announce(Property::isSearching);
    }
    if (selection_) {
        if (const auto* saved = std::get_if<SidebarItem::SavedSearch>(&selection_->value)) {
            applySavedSearch(std::string(saved->id));
            return;
        }
    }
    refreshRecords();
    if (!selection_) return;
    const auto* favorite = std::get_if<SidebarItem::Favorite>(&selection_->value);
    const auto* file = favorite ? std::get_if<FavoriteRef::File>(&favorite->ref.value) : nullptr;
    // The copy keeps the file selected while the rows of All Files load.
    if (file) {
        if (auto record = store_.scopesFacet().record(file->id)) selectSingle(*record);
    }
}

// ---- File selection ----

LibrarySelection::LibrarySelection(LibraryViewModel& model) : model_(model) {}

LibrarySelection::~LibrarySelection() = default;


void LibrarySelection::assign(std::set<std::int64_t> ids) {
    std::set<std::int64_t> old = std::move(ids_);
    ids_ = std::move(ids);
    model_.announce(LibraryViewModel::Property::selectedRecordIDs);
    didChange(old);
}

void LibrarySelection::didChange(const std::set<std::int64_t>& old) {
    if (citationHighlightFileId_ &&
        !(ids_.size() == 1 && *ids_.begin() == *citationHighlightFileId_)) {
        citationHighlightTerms_.clear();
        citationHighlightFileId_.reset();
        model_.announce(LibraryViewModel::Property::citationHighlightTerms);
    }
    if (ids_ == old) return;
    const std::vector<RecordItem> chosen = records();
    if (model_.connections_.selectedPathsChanged) {
        // Files only: a Cairn row has no file to preview.
        std::vector<std::string> paths;
        for (const RecordItem& r : chosen)
            if (r.id >= 0) paths.push_back(r.path);
        model_.connections_.selectedPathsChanged(paths);
    }
    updateDuration();
    const bool openable = std::any_of(chosen.begin(), chosen.end(), [](const RecordItem& r) { return r.id >= 0; });
    const bool anything = !chosen.empty();
    if (openable != openableFileSelected_ || anything != anythingSelected_) {
        openableFileSelected_ = openable;
        anythingSelected_ = anything;
        if (model_.connections_.selectionFlagsChanged) model_.connections_.selectionFlagsChanged(openable, anything);
    }
}

std::set<std::int64_t> LibrarySelection::listed(bool keepHeldCopies) const {
    std::set<std::int64_t> kept;
    if (ids_.empty()) return kept;
    std::set<std::int64_t> listed;
    for (const RecordItem& r : model_.records_) {
        if (ids_.count(r.id)) listed.insert(r.id);
    }
    for (std::int64_t id : ids_) {
        if (listed.count(id) || (keepHeldCopies && outOfScopeRecords_.count(id))) kept.insert(id);
    }
    return kept;
}

std::optional<RecordItem> LibrarySelection::rowOrCopy(std::int64_t id) const {
    const auto row = std::find_if(model_.records_.begin(), model_.records_.end(), [&](const RecordItem& r) { return r.id == id; });
    if (row != model_.records_.end()) return *row;
    const auto copy = outOfScopeRecords_.find(id);
    if (copy != outOfScopeRecords_.end()) return copy->second;
    return std::nullopt;
}

std::vector<RecordItem> LibrarySelection::records() const {
    std::vector<RecordItem> chosen;
    std::set<std::int64_t> listed;
    for (const RecordItem& r : model_.records_) {
        if (ids_.count(r.id)) {
            chosen.push_back(r);
            listed.insert(r.id);
        }
    }
    for (std::int64_t id : ids_) {
        if (listed.count(id)) continue;
        const auto copy = outOfScopeRecords_.find(id);
        if (copy != outOfScopeRecords_.end()) chosen.push_back(copy->second);
    }
    return chosen;
}

std::optional<RecordItem> LibrarySelection::record() const {
    if (ids_.size() != 1) return std::nullopt;
    return rowOrCopy(*ids_.begin());
}

void LibrarySelection::selectSingle(const RecordItem& record) {
    outOfScopeRecords_ = {{record.id, record}};
    assign({record.id});
    gridAnchorID_ = record.id;
}

void LibrarySelection::toggle(const RecordItem& record) {
    std::set<std::int64_t> ids = ids_;
    if (ids.erase(record.id)) {
        outOfScopeRecords_.erase(record.id);
        assign(std::move(ids));
        return;
    }
    outOfScopeRecords_[record.id] = record;
    ids.insert(record.id);
    assign(std::move(ids));
    gridAnchorID_ = record.id;
}

void LibrarySelection::selectRange(const std::vector<RecordItem>& range) {
    std::set<std::int64_t> ids;
    for (const RecordItem& r : range) {
        outOfScopeRecords_[r.id] = r;
        ids.insert(r.id);
    }
    assign(std::move(ids));
}

void LibrarySelection::selectAll(const std::vector<RecordItem>& rows) {
    if (rows.empty()) return;
    selectRange(rows);
    gridAnchorID_ = rows.front().id;
}

void LibrarySelection::selectAllRecords() {
    if (model_.records_.empty()) return;
    std::set<std::int64_t> ids;
    for (const RecordItem& r : model_.records_) ids.insert(r.id);
    assign(std::move(ids));
    gridAnchorID_ = model_.records_.front().id;
}

void LibrarySelection::deselectAll() {
    outOfScopeRecords_.clear();
    assign({});
    gridAnchorID_.reset();
}

bool LibrarySelection::move(int delta) {
    if (model_.records_.empty()) return false;
    std::size_t target = 0;
    if (!ids_.empty()) {
        // With several selected, the lowest id leads: any one will do, so long as it is always the same.
        const std::int64_t id = *ids_.begin();
        const auto at = std::find_if(model_.records_.begin(), model_.records_.end(), [&](const RecordItem& r) { return r.id == id; });
        if (at != model_.records_.end()) {
            const long long i = at - model_.records_.begin();
            const long long last = static_cast<long long>(model_.records_.size()) - 1;
            target = static_cast<std::size_t>(std::clamp<long long>(i + delta, 0, last));
        }
    }
    selectSingle(RecordItem(model_.records_[target]));
    return true;
}

void LibrarySelection::gridPress(const RecordItem& record, Modifiers held) {
    const TimePoint now = model_.main_.now();
    if (!lastGridPress_ || lastGridPress_->first != record.id) {
        lastGridPress_ = std::make_pair(record.id, now);
    } else {
        const TimePoint previous = lastGridPress_->second;
        lastGridPress_->second = now;
        // The second press of a double click changes nothing.
        if (now - previous < kDoubleClickInterval) return;
    }
    gridSelect(record, ClickPhase::press, held);
}

void LibrarySelection::gridSelect(const RecordItem& record, ClickPhase phase, Modifiers held) {
    const bool selected = ids_.count(record.id) > 0;
    if (phase == ClickPhase::release) {
        if (held.shift || held.command) return;
        // Completing a click on one cell of a multi-selection leaves only that cell.
        if (selected && ids_.size() >= 2) {
            assign({record.id});
            gridAnchorID_ = record.id;
        }
        return;
    }
    if (held.command) {
        std::set<std::int64_t> ids = ids_;
        if (selected) {
            ids.erase(record.id);
            assign(std::move(ids));
        } else {
            ids.insert(record.id);
            assign(std::move(ids));
            gridAnchorID_ = record.id;
        }
        return;
    }
    if (held.shift && gridAnchorID_) {
        const auto indexOf = [this](std::int64_t id) -> std::optional<std::size_t> {
            for (std::size_t i = 0; i < model_.records_.size(); ++i) {
                if (model_.records_[i].id == id) return i;
            }
            return std::nullopt;
        };
        const auto i = indexOf(*gridAnchorID_);
        const auto j = indexOf(record.id);
        if (i && j) {
            std::set<std::int64_t> ids;
            for (std::size_t k = std::min(*i, *j); k <= std::max(*i, *j); ++k) ids.insert(model_.records_[k].id);
            assign(std::move(ids));
            return;
        }
    }
    // A press on a selected cell keeps the selection, so that it can be dragged.
    if (selected) return;
    assign({record.id});
    gridAnchorID_ = record.id;
}

void LibrarySelection::highlight(std::int64_t fileId, std::vector<std::string> terms) {
    citationHighlightTerms_ = std::move(terms);
    citationHighlightFileId_ = fileId;
    model_.announce(LibraryViewModel::Property::citationHighlightTerms);
}

bool LibraryViewModel::showInLibrary(std::int64_t fileId, const std::vector<std::string>& highlighting) {
    const auto record = store_.scopesFacet().record(fileId);
    if (!record) return false;
    if (searchActive()) setSearchText("");
    const std::vector<std::int64_t> holders = store_.cairnsFacet().cairnIds(fileId);
    SidebarItem target = SidebarItem::all();
    const auto* current = selection_ ? std::get_if<SidebarItem::Cairn>(&selection_->value) : nullptr;
    if (current && std::find(holders.begin(), holders.end(), current->id) != holders.end()) {
        target = *selection_;
    } else if (!holders.empty()) {
        target = SidebarItem::cairn(holders.front());
    }
    if (selection_ && *selection_ == target) {
        deselectAll();
    } else {
        setSelection(target);
    }
    fileSelection_.highlight(fileId, highlighting);
    selectSingle(*record);
    return true;
}

// ---- Playing time of the selection ----

void LibrarySelection::updateDuration() {
    if (durationTask_) durationTask_->store(true);
    durationTask_.reset();
    std::vector<std::string> paths;
    for (const RecordItem& r : records()) {
        if (!r.missing && isMedia(r)) paths.push_back(r.path);
    }
    if (paths.empty()) {
        if (durationText_) {
            durationText_.reset();
            model_.announce(LibraryViewModel::Property::selectionDurationText);
        }
        return;
    }
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    durationTask_ = cancelled;
    const std::weak_ptr<LibraryViewModel> weak = model_.weak_from_this();
    MainExecutor& main = model_.main_;
    model_.runInBackground(static_cast<int>(LibraryJobs::Lane::durations),
                    [weak, &main, cancelled, paths = std::move(paths), probe = model_.connections_.mediaDuration] {
        double total = 0;
        DurationCache& cache = durationCache();
        for (const std::string& path : paths) {
            if (cancelled->load()) return;
            {
                std::lock_guard hold(cache.lock);
                const auto known = cache.seconds.find(path);
                if (known != cache.seconds.end()) {
                    total += known->second;
                    continue;
                }
            }
            const auto seconds = probe(path);
            // Unreadable, zero or nonsense lengths count for nothing and are not kept.
            if (!seconds || !std::isfinite(*seconds) || !(*seconds > 0)) continue;
            {
                std::lock_guard hold(cache.lock);
                cache.seconds.emplace(path, *seconds);
            }
            total += *seconds;
        }
        if (cancelled->load()) return;
        main.post([weak, cancelled, total] {
            if (cancelled->load()) return;
            auto self = weak.lock();
            if (!self) return;
            self->fileSelection_.durationText_ = total > 0 ? std::optional(formatDuration(total)) : std::nullopt;
            self->announce(LibraryViewModel::Property::selectionDurationText);
        });
    });
}

}  // namespace orvane
