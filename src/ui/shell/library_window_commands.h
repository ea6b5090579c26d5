#pragma once
// The menu commands' way into the open library window: the application's
// selection flags, whether a name is being typed, and what acts on each
// command on the library, as the window was built with it.

#include "ui/shell/menu_commands.h"

#include <memory>

namespace orvane {

class AppState;
class LibraryViewModel;

class LibraryWindowCommands final : public LibraryCommandTarget {
public:
    // `state` outlives the target; the model is held only while it lives.
    // `handlers` act on the window; a command without one stays disabled.
    LibraryWindowCommands(std::weak_ptr<LibraryViewModel> model, AppState& state, CommandHandlers handlers);

    bool isRenamingInline() const override;
    bool openableFileSelected() const override;
    bool anythingSelected() const override;
    bool handles(CommandId command) const override;
    void run(CommandId command) override;

private:
    std::weak_ptr<LibraryViewModel> model_;
    AppState& state_;
    CommandHandlers handlers_;
};

}  // namespace orvane
