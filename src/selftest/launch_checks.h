#pragma once
// The self-tests of the real program: the verification runs that environment
// variables ask for at launch, given what they drive of the application shell
// (the drop shelf, the undo steps, the settings window, pictures of the views).

#include "ui/shell/application.h"

namespace orvane {

// Checks the environment and starts the runs it asks for, as the shell's launch checks.
void runLaunchChecks(ApplicationShell& shell, AppState& state);

}  // namespace orvane
