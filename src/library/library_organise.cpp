// The organising undo step of the library model, and the values it shares
// with the views.

#include "library/library_organise.h"

#include "app/undo_manager.h"
#include "base/log.h"
#include "library/library_view_model.h"
#include "store/file_backup.h"
#include "store/index_store.h"
#include "library/library_undo_step.h"
#include "store/index_store_org_history.h"
#include "store/organization_snapshot.h"
#include "store/tag_rows.h"

#include <algorithm>
#include <charconv>

namespace orvane {

// The number is joined to `base` afresh on each turn, not to the last candidate, so with "New Tag"
// and "New Tag 2" taken the answer is "New Tag 3". Counting starts at 2 because the bare name
// stands for the first. A gap is filled: if only "New Tag" and "New Tag 3" exist, the result is
// "New Tag 2".
std::string freeTagName(const std::vector<TagInfo>& tags, std::string_view base) {
    auto taken = [&](const std::string& name) {
        return std::any_of(tags.begin(), tags.end(), [&](const TagInfo& t) { return t.name == name; });
    };
    std::string candidate(base);
    for (int counter = 2; taken(candidate); ++counter) candidate = std::string(base) + " " + std::to_string(counter);
    return candidate;
}

std::string trimmedName(std::string_view name) {
    // Space characters other than line breaks: space, tab, vertical tab, form
    // feed, and the no-break and other Unicode spaces most often typed.
    static const std::vector<std::string_view> spaces = {" ", "\t", "\v", "\f", "\xC2\xA0", "\xE2\x80\x80",
                                                         "\xE2\x80\x89", "\xE2\x80\xAF", "\xE3\x80\x80"};
    // One pass over the list is not enough, because different spaces can be mixed. For "\t x" the
    // first pass tests " " in vain and then removes the tab, the second removes the space, and the
    // third finds nothing and ends the loop. Whole byte sequences are compared, so a multi-byte
    // space is removed in one piece. A name made up only of these spaces ends as an empty string.
    auto strip = [&](bool front) {
        for (bool again = true; again && !name.empty();) {
            again = false;
            for (auto s : spaces) {
                if (front ? name.starts_with(s) : name.ends_with(s)) {
                    name = front ? name.substr(s.size()) : name.substr(0, name.size() - s.size());
                    again = true;
                }
            }
        }
    };
    strip(true);
    strip(false);
    return std::string(name);
}

// Reading is all or nothing: one bad line rejects the whole drag, so a caller gets no partial
// list. Empty data of the right type gives an empty list, which is not the same as an absent one.
std::optional<std::vector<DragToken>> parseDragTokens(std::string_view mimeType, std::string_view data) {
    if (mimeType != kLibraryDragMimeType) return std::nullopt;
    std::vector<DragToken> out;
    while (!data.empty()) {
        const auto end = data.find('\n');
        std::string_view line = data.substr(0, end);
        // The last line may have no line break. Then `end` is npos and `end + 1` would wrap to 0,
        // leaving `data` unchanged and the loop endless, so the rest is emptied explicitly.
        data = end == std::string_view::npos ? std::string_view{} : data.substr(end + 1);
        if (line.empty()) continue;
        DragToken token;
        // The 6 is the length of "cairn-" and must change with it. "cairn-7" becomes a Cairn with
        // id 7, while "12" has no prefix and keeps the default kind, file.
        if (line.starts_with("cairn-")) {
            token.kind = DragToken::Kind::cairn;
            line.remove_prefix(6);
        }
        const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), token.id);
        // The parse must use up the whole line, so "12a" is refused although 12 was read. A bare
        // "cairn-", a number too large for the id, zero and negative ids are refused as well.
        if (ec != std::errc{} || ptr != line.data() + line.size() || token.id <= 0) return std::nullopt;
        out.push_back(token);
    }
    return out;
}

// Writes the form that parseDragTokens reads: file 12 and Cairn 7 become "12\ncairn-7". The line
// break goes between tokens only. Ids are written unchecked, so they must be positive for the data
// to be read back.
std::string dragData(const std::vector<DragToken>& tokens) {
    std::string out;
    for (const auto& t : tokens) {
        if (!out.empty()) out += '\n';
        if (t.kind == DragToken::Kind::cairn) out += "cairn-";
        out += std::to_string(t.id);
    }
    return out;
}


namespace {
// An estimate from the lengths in use, not the capacity allocated. Vector elements are counted at
// their own size, so with four-byte floats a chunk vector of 100 numbers adds 400 bytes.
std::size_t backupBytes(const FileBackup& b) {
    std::size_t bytes = sizeof(b) + b.path.size() + b.name.size() + b.content.size() + b.notes.size();
    for (const auto& c : b.chunks) bytes += sizeof(c) + c.text.size() + c.vector.size() * sizeof(float);
    for (const auto& t : b.tags) bytes += sizeof(t) + t.size();
    return bytes + b.cairnIds.size() * sizeof(std::int64_t) + b.imageFeature.size() * sizeof(float);
}
}  // namespace

std::size_t LibraryViewModel::stepBytes(const OrgStep& step) {
    std::size_t bytes = step.before.byteSize() + step.after.byteSize() + step.records.size() * sizeof(RecordItem);
    for (const auto& b : step.backups) bytes += backupBytes(b);
    for (const auto& t : step.trashed) bytes += backupBytes(t.backup) + t.original.size();
    return bytes;
}

void LibraryViewModel::registerFileStep(std::shared_ptr<OrgStep> step,
                                        std::function<void(LibraryViewModel&, const OrgStep&)> run) {
    // The size must be set before rememberUndoBytes, which adds up the `bytes` of the held steps.
    step->bytes = stepBytes(*step);
    rememberUndoBytes(step);
    UndoManager* manager = connections_.undoManager;
    if (!manager) return;
    std::weak_ptr<LibraryViewModel> weak = weak_from_this();
    // The closure owns the step but holds the model weakly, so undo history does not keep a closed
    // library alive. The model's own list holds steps weakly in turn, so a step can go once the
    // closures that own it are gone. `released` is tested when the closure runs, because memory
    // may have been reclaimed long after registration and `run` would then find the step emptied.
    manager->registerUndo([weak, step, run = std::move(run)] {
        auto self = weak.lock();
        if (!self) return;
        if (step->released) {
            self->reportReleased(*step);
            return;
        }
        run(*self, *step);
    });
    manager->setActionName(step->name);
}

void LibraryViewModel::reportReleased(const OrgStep& step) {
    LibraryAlert alert;
    alert.message = "“" + step.name + "” can no longer be undone.";
    alert.informative = "Older steps are let go to keep memory in bounds.";
    presentAlert(alert);
}

void LibraryViewModel::reportUnsaved(const std::string& name, StoreStatus status) {
    log("Orvane undo: \"", name, "\" failed in the store (", status.sentence(), ")");
    LibraryAlert alert;
    alert.style = LibraryAlert::Style::warning;
    alert.message = "“" + name + "” could not be saved.";
    alert.informative = status.sentence() + " Nothing was changed that can be undone.";
    presentAlert(alert);
}

LibraryAlertAnswer LibraryViewModel::presentAlert(const LibraryAlert& alert) {
    if (connections_.presentAlert) return connections_.presentAlert(alert);
    log("Orvane alert: ", alert.message, " ", alert.informative);
    // With no window connected, the answer is that of a dismissed alert: the last button, so index
    // 1 of two, and the prefilled text unchanged. An empty button list is handled apart because
    // `size() - 1` would wrap.
    return {alert.buttons.empty() ? 0 : alert.buttons.size() - 1, alert.textField.value_or("")};
}

// Runs a change and derives its undo step by comparing snapshots from before and after, so
// `change` need not describe what it did. The result tells whether the change succeeded; it is
// true as well when nothing differed and no step was registered.
bool LibraryViewModel::undoable(const std::string& name, const std::function<StoreStatus()>& change) {
    IndexStore::OrgSnapshot before, after;
    StoreStatus status;
    // One body: no indexing or sync write can fall between the snapshots.
    store_.runExclusively([&] {
        before = store_.historyFacet().snapshotOrg();
        status = change();
        after = store_.historyFacet().snapshotOrg();
    });
    // Done before the status is examined, so the views are read again after a failure too.
    refreshSidebar();
    refreshRecords();
    if (status.isFailure()) {
        reportUnsaved(name, status);
        return false;
    }
    if (before.signature() == after.signature()) return true;
    auto [was, is] = IndexStore::OrgSnapshot::difference(before, after);
    // The same rows read back in another order (links written again) are no change.
    if (was.signature().empty() && is.signature().empty()) return true;
    auto step = std::make_shared<OrgStep>(OrgStep{name, std::move(was), std::move(is)});
    step->bytes = stepBytes(*step);
    rememberUndoBytes(step);
    // The first registration leads back to the state before; applyOrgStep then alternates the
    // direction.
    registerOrgStep(step, true);
    return true;
}

void LibraryViewModel::rememberUndoBytes(const std::shared_ptr<OrgStep>& step) {
    // Forget steps the undo manager dropped, then give up the oldest held ones.
    std::erase_if(undoSteps_, [](const std::weak_ptr<OrgStep>& w) { return w.expired(); });
    undoSteps_.push_back(step);
    // Summed afresh because steps that expired were not subtracted when they went. The lock()
    // below yields a step, since expired entries have just been erased and the caller still holds
    // the new one.
    undoBytes_ = 0;
    for (const auto& w : undoSteps_) undoBytes_ += w.lock()->bytes;
    // The newest step stays even if it exceeds the cap alone. With a cap of 100 and steps of 50,
    // 40 and 30, the total of 120 loses the oldest and stops at 70.
    while (undoBytes_ > kUndoMemoryCap && undoSteps_.size() > 1) {
        auto oldest = undoSteps_.front().lock();
        undoSteps_.erase(undoSteps_.begin());
        undoBytes_ -= oldest->bytes;
        // The undo manager's closure may still own this step, so its contents are emptied instead
        // of waiting for it to be destroyed. The name stays, because reportReleased shows it when
        // the user reaches the step.
        oldest->released = true;
        oldest->before = {};
        oldest->after = {};
        oldest->backups.clear();
        oldest->trashed.clear();
        oldest->records.clear();
        oldest->cairnBackup.reset();
        oldest->paths.clear();
        log("Orvane undo: \"", oldest->name, "\" can no longer be undone (undo memory full)");
    }
}

// `toBefore` is true for an undo and false for a redo. Both directions share one step object, so
// its memory is counted once and releasing it disables both.
void LibraryViewModel::registerOrgStep(std::shared_ptr<OrgStep> step, bool toBefore) {
    UndoManager* manager = connections_.undoManager;
    if (!manager) return;
    std::weak_ptr<LibraryViewModel> weak = weak_from_this();
    manager->registerUndo([weak, step, toBefore] {
        if (auto self = weak.lock()) self->applyOrgStep(step, toBefore);
    });
    manager->setActionName(step->name);
}

void LibraryViewModel::applyOrgStep(const std::shared_ptr<OrgStep>& step, bool toBefore) {
    // Returning here registers no opposite step, since an emptied step has nothing to apply in
    // either direction.
    if (step->released) {
        reportReleased(*step);
        return;
    }
    // Only the rows the step changed: whatever changed since stays as it is.
    const StoreStatus applied = toBefore ? store_.historyFacet().applyOrgChange(step->after, step->before)
                                         : store_.historyFacet().applyOrgChange(step->before, step->after);
    refreshSidebar();
    refreshRecords();
    if (!applied) {
        LibraryAlert alert;
        alert.style = LibraryAlert::Style::warning;
        alert.message = std::string(toBefore ? "Undo" : "Redo") + " of “" + step->name + "” failed.";
        alert.informative = "The organisation has changed since in a way that conflicts with it, or the library "
                            "could not be written.";
        presentAlert(alert);
    }
    // Registered all the same, so that the menu keeps its place in the history.
    registerOrgStep(step, !toBefore);
}

void LibraryViewModel::setEditingCairnID(std::optional<std::int64_t> id) {
    editingCairnID_ = id;
    announce(Property::editingCairnID);
}

void LibraryViewModel::setEditingTagName(std::optional<std::string> name) {
    editingTagName_ = std::move(name);
    announce(Property::editingTagName);
}

void LibraryViewModel::setRenamingRecordID(std::optional<std::int64_t> id) {
    renamingRecordID_ = id;
    announce(Property::renamingRecordID);
}

void LibraryViewModel::setShowingSmartFolderEditor(bool shown) {
    showingSmartFolderEditor_ = shown;
    announce(Property::showingSmartFolderEditor);
}

void LibraryViewModel::closeSmartFolderEditor() {
    // The editor is marked hidden before its folder is cleared, so the state never reads as shown
    // with the edited folder already gone. editSmartFolder uses the reverse order for the same
    // reason.
    showingSmartFolderEditor_ = false;
    announce(Property::showingSmartFolderEditor);
    editingSmartFolder_.reset();
    announce(Property::editingSmartFolder);
}

void LibraryViewModel::editSmartFolder(const SmartFolder& folder) {
    editingSmartFolder_ = folder;
    announce(Property::editingSmartFolder);
    showingSmartFolderEditor_ = true;
    announce(Property::showingSmartFolderEditor);
}

}  // namespace orvane
