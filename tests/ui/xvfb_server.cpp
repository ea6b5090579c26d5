/*
 * Forks an Xvfb child, learns its display number through a pipe, and sends key presses there by
 * running xdotool as another child. The object that start() returns owns the server process, and
 * its destructor terminates and reaps it. DISPLAY goes only into the xdotool request, so the
 * calling process's own environment stays as it was.
 */
#include "xvfb_server.h"

#include "base/child_process.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane {

std::unique_ptr<XvfbServer> XvfbServer::start() {
    const std::optional<std::string> xvfb = findExecutable("Xvfb");
    if (!xvfb) return nullptr;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return nullptr;
    const pid_t pid = fork();
    if (pid < 0) return nullptr;
    if (pid == 0) {
        close(pipeFds[0]);
        const std::string fd = std::to_string(pipeFds[1]);
        // -displayfd: the server picks a free display and writes its number once it is ready.
        execl(xvfb->c_str(), "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1280x800x24",
              static_cast<char*>(nullptr));
        // Reached only when execl fails; _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    // While the parent held this write end, read() could not report end of file after the child
    // died.
    close(pipeFds[1]);
    std::string number;
    pollfd waitFor{pipeFds[0], POLLIN, 0};
    // Waits on the server's own signal of readiness; the bound only stops a hung start.
    while (poll(&waitFor, 1, 30000) > 0) {
        char buffer[16];
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, static_cast<std::size_t>(n));
        // The number may arrive in pieces, so the newline marks its end.
        if (number.find('\n') != std::string::npos) break;
    }
    close(pipeFds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (number.empty()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return nullptr;
    }
    return std::unique_ptr<XvfbServer>(new XvfbServer(pid, ":" + number));
}

XvfbServer::~XvfbServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

bool XvfbServer::typeKeys(const std::string& keys) const {
    ChildProcessRequest request;
    request.executable = "xdotool";
    request.arguments = {"key"};
    std::size_t start = 0;
    while (start < keys.size()) {
        // With no blank left, find gives npos and min cuts it to the size: "Tab  Return" yields
        // "Tab", a skipped empty piece, then "Return".
        const std::size_t end = std::min(keys.find(' ', start), keys.size());
        if (end > start) request.arguments.push_back(keys.substr(start, end - start));
        start = end + 1;
    }
    request.extraEnvironment = {{"DISPLAY", display_}};
    request.timeoutSeconds = 60;
    return runChildProcess(request).succeeded();
}

bool haveXdotool() { return findExecutable("xdotool").has_value(); }

}  // namespace orvane
