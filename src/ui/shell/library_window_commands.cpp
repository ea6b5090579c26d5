#include "ui/shell/library_window_commands.h"

#include "app/app_state.h"
#include "base/unset_members.h"
#include "library/library_view_model.h"

namespace orvane {

LibraryWindowCommands::LibraryWindowCommands(std::weak_ptr<LibraryViewModel> model, AppState& state, Hooks hooks)
    : model_(std::move(model)), state_(state), hooks_(std::move(hooks)) {}

void LibraryWindowCommands::withModel(const std::function<void(LibraryViewModel&)>& action) const {
    if (const auto model = model_.lock()) action(*model);
}

std::optional<std::int64_t> LibraryWindowCommands::selectedCairnId() const {
    std::optional<std::int64_t> id;
    withModel([&](LibraryViewModel& model) {
        if (!model.selection()) return;
        if (const auto* cairn = std::get_if<SidebarItem::Cairn>(&model.selection()->value)) id = cairn->id;
    });
    return id;
}

bool LibraryWindowCommands::isRenamingInline() const {
    bool renaming = false;
    withModel([&](LibraryViewModel& model) {
        renaming = model.renamingRecordID() || model.editingCairnID() || model.editingTagName();
    });
    return renaming;
}

bool LibraryWindowCommands::openableFileSelected() const { return state_.openableFileSelected.get(); }
bool LibraryWindowCommands::anythingSelected() const { return state_.anythingSelected.get(); }

void LibraryWindowCommands::createCairnInline(std::optional<std::int64_t> parentId) {
    withModel([&](LibraryViewModel& model) { model.createCairnInline(parentId); });
}

void LibraryWindowCommands::createTagInline() {
    withModel([](LibraryViewModel& model) { model.createTagInline({}); });
}

void LibraryWindowCommands::newSmartFolder() {
    withModel([](LibraryViewModel& model) { model.newSmartFolder(); });
}

void LibraryWindowCommands::openSelectedRecords() {
    withModel([](LibraryViewModel& model) { model.openSelectedRecords(); });
}

void LibraryWindowCommands::printSelection() {
    withModel([](LibraryViewModel& model) { model.printSelection(); });
}

void LibraryWindowCommands::removeSelectedFromLibrary() {
    withModel([](LibraryViewModel& model) { model.removeFromLibrary(model.selectedRecords()); });
}

void LibraryWindowCommands::moveSelectedToTrash() {
    withModel([](LibraryViewModel& model) { model.moveToTrash(model.selectedRecords()); });
}

void LibraryWindowCommands::showOverview() {
    if (hooks_.showOverview) hooks_.showOverview();
}

void LibraryWindowCommands::showInbox() {
    withModel([](LibraryViewModel& model) { model.setSelection(SidebarItem::inbox()); });
}

void LibraryWindowCommands::toggleAskPanel() {
    if (hooks_.toggleAskPanel) hooks_.toggleAskPanel();
}

void LibraryWindowCommands::refreshRecords() {
    withModel([](LibraryViewModel& model) { model.refreshRecords(); });
}

void LibraryWindowCommands::toggleFullScreenPreview() {
    if (hooks_.toggleFullScreenPreview) hooks_.toggleFullScreenPreview();
}

bool LibraryWindowCommands::offers(Service service) const {
    switch (service) {
    case Service::printing: {
        bool prints = false;
        withModel([&](LibraryViewModel& model) { prints = bool(model.connections().printRecords); });
        return prints;
    }
    case Service::fullScreenPreview: return bool(hooks_.toggleFullScreenPreview);
    case Service::askPanel: return bool(hooks_.toggleAskPanel);
    case Service::overview: return bool(hooks_.showOverview);
    }
    return false;
}

}  // namespace orvane
