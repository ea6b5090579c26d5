/*
 * Answers the menu's questions from the view model, the application's flags and a handler map, and
 * runs the handlers. Once the model is gone, no renaming is reported.
 */
#include "ui/shell/library_window_commands.h"

#include "app/app_state.h"
#include "library/library_view_model.h"

namespace orvane {

LibraryWindowCommands::LibraryWindowCommands(std::weak_ptr<LibraryViewModel> model, AppState& state,
                                             CommandHandlers handlers)
    : model_(std::move(model)), state_(state), handlers_(std::move(handlers)) {}

bool LibraryWindowCommands::isRenamingInline() const {
    const auto model = model_.lock();
    return model && (model->renamingRecordID() || model->editingCairnID() || model->editingTagName());
}

bool LibraryWindowCommands::openableFileSelected() const { return state_.openableFileSelected.get(); }
bool LibraryWindowCommands::anythingSelected() const { return state_.anythingSelected.get(); }

// An entry holding an empty function counts as no handler, so run() neither calls it nor throws on
// a missing command.
bool LibraryWindowCommands::handles(CommandId command) const {
    const auto found = handlers_.find(command);
    return found != handlers_.end() && found->second;
}

void LibraryWindowCommands::run(CommandId command) {
    if (handles(command)) handlers_.at(command)();
}

}  // namespace orvane
