#pragma once
// A private X server for one test: Xvfb on a free display number, and xdotool to
// type on it. Tests skip when either program is missing.

#include <memory>
#include <string>
#include <sys/types.h>

namespace orvane {

class XvfbServer {
public:
    // Starts Xvfb and waits until it accepts connections; absent when it cannot.
    static std::unique_ptr<XvfbServer> start();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    ~XvfbServer();

    // ":N", the value for DISPLAY.
    const std::string& display() const { return display_; }

    // Runs `xdotool key <keys>` (keys separated by blanks) on this display and waits until it exits; false
    // when xdotool is missing or fails.
    bool typeKeys(const std::string& keys) const;

private:
    XvfbServer(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
    pid_t pid_ = -1;
    std::string display_;
};

// Whether xdotool is installed.
bool haveXdotool();

}  // namespace orvane
