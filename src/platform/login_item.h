#pragma once
// Opening Orvane at login, through the desktop's autostart folder: an entry
// "$XDG_CONFIG_HOME/autostart/org.orvane.Orvane.desktop" starts it when the
// user logs in. An entry the user switched off in the desktop's settings
// ("Hidden=true", "X-GNOME-Autostart-enabled=false") counts as off.

#include <filesystem>
#include <string>
#include <string_view>

namespace orvane {

class LoginItem {
public:
    // `command` is the program the entry starts.
    LoginItem(std::filesystem::path entry, std::string command);
    // The user's autostart folder and this process's own program.
    static LoginItem forThisApplication();

    bool isEnabled() const;
    // Writes or deletes the entry; false with `error` set when that failed.
    bool setEnabled(bool enabled, std::string* error = nullptr) const;

    const std::filesystem::path& entry() const { return entry_; }

    // `argument` quoted as one argument of a desktop entry's Exec key.
    static std::string execArgument(std::string_view argument);

private:
    std::filesystem::path entry_;
    std::string command_;
};

}  // namespace orvane
