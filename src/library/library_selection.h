#pragma once
// LibrarySelection: the selected files of one library window, a part of its
// LibraryViewModel: clicks, ranges, toggles, grid presses and arrow keys over
// the model's rows, copies of selected rows the list no longer shows, the terms
// a citation highlights in its file, and the playing time of the selected media.
// Every change is announced through the model, which tells the application the
// selected paths and whether anything openable is selected.
//
// Threads: as the model's, every member is called on the main executor's thread.

#include "base/executor.h"
#include "library/library_values.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orvane {

class LibraryViewModel;

class LibrarySelection {
public:
    enum class ClickPhase { press, release };
    struct Modifiers {
        bool shift = false;
        bool command = false;
    };
    // Two presses on one grid cell closer than this are a double click.
    static constexpr Duration kDoubleClickInterval = std::chrono::milliseconds(200);

    explicit LibrarySelection(LibraryViewModel& model);
    ~LibrarySelection();
    LibrarySelection(const LibrarySelection&) = delete;
    LibrarySelection& operator=(const LibrarySelection&) = delete;

    const std::set<std::int64_t>& ids() const { return ids_; }
    void setIds(std::set<std::int64_t> ids) { assign(std::move(ids)); }
    // The selected rows in list order, then the kept copies of those not listed.
    std::vector<RecordItem> records() const;
    // The one selected row; none unless exactly one is selected.
    std::optional<RecordItem> record() const;
    // "1:02:03" for the selected media that could be measured; none without any.
    const std::optional<std::string>& durationText() const { return durationText_; }
    const std::vector<std::string>& citationHighlightTerms() const { return citationHighlightTerms_; }

    void selectSingle(const RecordItem& record);
    void toggle(const RecordItem& record);
    void selectRange(const std::vector<RecordItem>& records);
    void selectAll(const std::vector<RecordItem>& records);
    // Every row the model lists.
    void selectAllRecords();
    void deselectAll();
    // Moves a single selection by `delta` rows, clamped; false when the list is empty.
    bool move(int delta);
    // Mouse-down on a grid cell; `held` are the modifier keys held at that moment.
    void gridPress(const RecordItem& record, Modifiers held);
    void gridSelect(const RecordItem& record, ClickPhase phase, Modifiers held);

private:
    friend class LibraryViewModel;
    friend class LibrarySearch;

    void assign(std::set<std::int64_t> ids);
    void didChange(const std::set<std::int64_t>& old);
    void updateDuration();
    std::optional<RecordItem> rowOrCopy(std::int64_t id) const;
    // The selected ids that are listed rows, and with `keepHeldCopies` those kept as copies.
    std::set<std::int64_t> listed(bool keepHeldCopies) const;
    // The terms stay highlighted while the file is the only one selected.
    void highlight(std::int64_t fileId, std::vector<std::string> terms);

    LibraryViewModel& model_;
    std::set<std::int64_t> ids_;
    std::optional<std::string> durationText_;
    std::shared_ptr<std::atomic<bool>> durationTask_;
    // Selected rows as they were when chosen, for those the list does not show.
    std::map<std::int64_t, RecordItem> outOfScopeRecords_;
    std::optional<std::int64_t> gridAnchorID_;
    std::optional<std::pair<std::int64_t, TimePoint>> lastGridPress_;
    std::vector<std::string> citationHighlightTerms_;
    std::optional<std::int64_t> citationHighlightFileId_;
    bool openableFileSelected_ = false;
    bool anythingSelected_ = false;
};

}  // namespace orvane
