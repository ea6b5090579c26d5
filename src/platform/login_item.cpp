#include "platform/login_item.h"

#include "base/atomic_file.h"
#include "platform/xdg_folders.h"

#include <cstdlib>
#include <sstream>
#include <system_error>

namespace orvane {

namespace fs = std::filesystem;

namespace {

// Desktop entries are a few hundred bytes; anything larger is not ours.
constexpr std::size_t kMaxEntryBytes = 64 * 1024;

}  // namespace

// Exec= takes its program quoted. Inside quotes ", `, $ and \ get a backslash,
// and the file's own string escaping then doubles every backslash; % is doubled
// because it starts a field code.
std::string LoginItem::execArgument(std::string_view argument) {
    std::string out = "\"";
    for (char c : argument) {
        if (c == '\\') {
            out += "\\\\\\\\";
            continue;
        }
        if (c == '"' || c == '`' || c == '$') out += "\\\\";
        if (c == '%') out.push_back('%');
        out.push_back(c);
    }
    return out + "\"";
}

LoginItem::LoginItem(fs::path entry, std::string command) : entry_(std::move(entry)), command_(std::move(command)) {}

LoginItem LoginItem::forThisApplication() {
    const auto config = XdgFolders::configHome();
    std::error_code ignored;
    auto self = fs::read_symlink("/proc/self/exe", ignored);
    return LoginItem(config ? *config / "autostart" / "org.orvane.Orvane.desktop" : fs::path(), self.string());
}

bool LoginItem::isEnabled() const {
    std::string text;
    if (!readWholeFile(entry_.string(), text, kMaxEntryBytes)) return false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
}

bool LoginItem::setEnabled(bool enabled, std::string* error) const {
    std::error_code ec;
    if (!enabled) {
        fs::remove(entry_, ec);
        if (ec && error) *error = ec.message();
        return !ec;
    }
    // A line break would end the Exec= line and start another key.
    if (command_.find_first_of("\r\n") != std::string::npos) {
        if (error) *error = "the program's path holds a line break";
        return false;
    }
    fs::create_directories(entry_.parent_path(), ec);
    if (ec) {
        if (error) *error = ec.message();
        return false;
    }
    const std::string contents = "[Desktop Entry]\n"
                                 "Type=Application\n"
                                 "Name=Orvane\n"
                                 "Comment=Find and ask about your own files\n"
                                 "Exec=" + execArgument(command_) + "\n"
                                 "Icon=orvane\n"
                                 "Terminal=false\n"
                                 "X-GNOME-Autostart-enabled=true\n";
    return writeFileAtomically(entry_.string(), contents, error);
}

}  // namespace orvane
