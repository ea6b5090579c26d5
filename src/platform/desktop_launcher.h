#pragma once
// Opening files the way the desktop does, through GIO: the default application
// of the file's type, one application the user picked, or the file manager
// showing the file. Nothing goes through a shell: paths travel as file URIs in
// argument lists.

#include <string>
#include <vector>

namespace orvane {

struct DesktopApp {
    std::string id;    // the desktop entry id, "org.example.Viewer.desktop"
    std::string name;  // the name the desktop shows
    bool isDefault = false;
    bool operator==(const DesktopApp&) const = default;
};

namespace DesktopLauncher {
// Each returns false with `error` set when the desktop could not do it.
bool openWithDefault(const std::string& path, std::string& error);
bool openWith(const std::string& path, const std::string& appId, std::string& error);
// Asks the file manager to show the file selected in its folder; opens the
// folder itself when no file manager answers.
bool showInFileManager(const std::string& path, std::string& error);
// The applications registered for the file's type, the default one included.
std::vector<DesktopApp> applicationsFor(const std::string& path);

// A file that runs something when opened: a desktop entry or a file with an
// execute bit. The library shows such files instead of running them.
bool isLaunchable(const std::string& path);
}  // namespace DesktopLauncher

}  // namespace orvane
