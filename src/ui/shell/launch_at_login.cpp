/*
 * Turns starting at login on and off by writing or removing one desktop entry file. The
 * constructor settles the file's path once; isEnabled() looks only for the file there, so no state
 * is kept that could differ from the disk. Failures come back as a result and a message, through
 * error codes rather than filesystem exceptions.
 */
#include "ui/shell/launch_at_login.h"

#include "base/atomic_file.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace orvane {

namespace {
constexpr const char* kEntryName = "orvane.desktop";

std::string defaultAutostartFolder() {
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask, and the folder
    // under HOME is used.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
        return std::string(config) + "/autostart";
    }
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config/autostart";
}
}  // namespace

LaunchAtLogin::LaunchAtLogin(std::string autostartFolder) {
    if (autostartFolder.empty()) autostartFolder = defaultAutostartFolder();
    entryPath_ = autostartFolder + "/" + kEntryName;
}

bool LaunchAtLogin::isEnabled() const {
    std::error_code error;
    return std::filesystem::is_regular_file(entryPath_, error);
}

bool LaunchAtLogin::setEnabled(bool enabled, const std::string& programPath, std::string* error) {
    std::error_code fsError;
    if (!enabled) {
        // Removing an entry that is not there is no error, so turning the setting off twice
        // succeeds.
        std::filesystem::remove(entryPath_, fsError);
        if (fsError && error) *error = fsError.message();
        return !fsError;
    }
    // Entries are read line by line, so a line break would end the Exec value early.
    if (programPath.find('\n') != std::string::npos) {
        if (error) *error = "The program's path holds a line break, which an autostart entry cannot hold.";
        return false;
    }
    // The folder may not exist yet on a new account; one that already exists is no error.
    std::filesystem::create_directories(std::filesystem::path(entryPath_).parent_path(), fsError);
    if (fsError) {
        if (error) *error = fsError.message();
        return false;
    }
    return writeFileAtomically(entryPath_, entryText(programPath), error);
}

std::string LaunchAtLogin::execArgument(std::string_view argument) {
    // Inside double quotes the Exec key escapes ", `, $ and \ with a backslash;
    // the key's value is a string, whose own escaping doubles every backslash
    // once more. A literal percent sign is written twice.
    std::string quoted = "\"";
    // For example, a$b becomes "a\\$b": reading the string leaves \$, and reading the quoted
    // argument leaves $.
    for (const char c : argument) {
        switch (c) {
        case '"':
        case '`':
        case '$': quoted += "\\\\"; quoted += c; break;
        case '\\': quoted += "\\\\\\\\"; break;
        case '%': quoted += "%%"; break;
        default: quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

std::string LaunchAtLogin::entryText(std::string_view programPath) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Orvane\n"
           "Comment=Find and ask about your own files\n"
           "Exec=" + execArgument(programPath) + "\n"
           "Icon=orvane\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace orvane
