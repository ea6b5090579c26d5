#pragma once
// LaunchAtLogin: starting Orvane when the user logs in, through an XDG
// autostart entry ("orvane.desktop" in the autostart folder of the user's
// configuration folder). The entry's presence is the setting.

#include <string>
#include <string_view>

namespace orvane {

class LaunchAtLogin {
public:
    // `autostartFolder` empty: $XDG_CONFIG_HOME/autostart, or ~/.config/autostart.
    explicit LaunchAtLogin(std::string autostartFolder = {});

    const std::string& entryPath() const { return entryPath_; }
    bool isEnabled() const;
    // Writes the entry starting `programPath`, or removes it. False, with the
    // reason in `error`, when the folder or file cannot be written.
    bool setEnabled(bool enabled, const std::string& programPath, std::string* error = nullptr);

    // The desktop entry's text for `programPath`.
    static std::string entryText(std::string_view programPath);
    // `argument` as one argument of a desktop entry's Exec key.
    static std::string execArgument(std::string_view argument);

private:
    std::string entryPath_;
};

}  // namespace orvane
