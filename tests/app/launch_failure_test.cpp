#include "base/child_process.h"
#include "base/temporary_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orvane {
namespace {

TEST(LaunchFailure, AnIndexThatCannotBeOpenedEndsTheProcess) {
    PrivateFolder scratch("orvane-launch-");
    // A file where the index folder should be: nothing can be created below it.
    const auto blocker = std::filesystem::path(scratch.path()) / "not-a-folder";
    { std::ofstream(blocker) << "x"; }
    const auto folder = blocker / "index";
    ChildProcessRequest request;
    request.executable = ORVANE_BINARY;
    request.extraEnvironment = {{"ORVANE_QA_INDEX_DIR", folder.string()},
                                {"QT_QPA_PLATFORM", "offscreen"},
                                {"XDG_CONFIG_HOME", scratch.path()},
                                {"XDG_DATA_HOME", scratch.path()}};
    request.timeoutSeconds = 120;  // a hang is a failure, never a pass
    const auto result = runChildProcess(request);
    ASSERT_TRUE(result.started);
    EXPECT_FALSE(result.timedOut);
    EXPECT_NE(result.exitCode, 0);
    const std::string expected = "Orvane could not open its index database at " + (folder / "index.db").string() + ": ";
    EXPECT_NE(result.standardError.find(expected), std::string::npos) << result.standardError;
}

// The real program started twice on one isolated library, the second time
// spelled differently and without XDG_RUNTIME_DIR: the second hands over to the
// first and ends, and the settings an older version left readable are made private.
TEST(SecondLaunch, ADifferentlySpelledLibraryReachesTheRunningInstance) {
    namespace fs = std::filesystem;
    PrivateFolder scratch("orvane-second-");
    const fs::path root = scratch.path();
    const fs::path library = root / "idx";
    const fs::path runtime = root / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path settingsFolder = root / "Orvane";
    fs::create_directories(settingsFolder);
    { std::ofstream(settingsFolder / "Orvane.conf") << "[General]\n"; }
    fs::permissions(settingsFolder, fs::perms(0755));
    fs::permissions(settingsFolder / "Orvane.conf", fs::perms(0644));

    std::vector<std::pair<std::string, std::string>> common = {
        {"QT_QPA_PLATFORM", "offscreen"}, {"XDG_CONFIG_HOME", root.string()}, {"XDG_DATA_HOME", root.string()}};
    ChildProcessRequest first;
    first.executable = ORVANE_BINARY;
    first.extraEnvironment = common;
    first.extraEnvironment.push_back({"ORVANE_QA_INDEX_DIR", library.string()});
    first.extraEnvironment.push_back({"XDG_RUNTIME_DIR", runtime.string()});
    first.timeoutSeconds = 300;  // a hang is a failure, never a pass
    std::atomic<bool> stop{false};
    first.cancel = &stop;
    std::mutex mutex;
    std::condition_variable changed;
    bool running = false;
    bool ended = false;
    std::string firstErrors;
    // The first is running once it watches its library: it holds the index by then.
    first.onStandardError = [&](std::string_view text) {
        std::lock_guard guard(mutex);
        firstErrors += text;
        if (firstErrors.find("Orvane: watching ") != std::string::npos) running = true;
        changed.notify_all();
    };
    ChildProcessResult firstResult;
    std::thread firstThread([&] {
        firstResult = runChildProcess(first);
        std::lock_guard guard(mutex);
        ended = true;
        changed.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return running || ended; });
    }
    ASSERT_TRUE(running) << firstErrors;

    ChildProcessRequest second;
    second.executable = ORVANE_BINARY;
    std::vector<std::pair<std::string, std::string>> environment;
    for (char** variable = environ; *variable; ++variable) {
        const std::string_view entry(*variable);
        const auto equals = entry.find('=');
        if (equals == std::string_view::npos || entry.substr(0, equals) == "XDG_RUNTIME_DIR") continue;
        environment.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
    }
    second.environment = environment;
    second.extraEnvironment = common;
    second.extraEnvironment.push_back({"ORVANE_QA_INDEX_DIR", library.string() + "/"});
    second.timeoutSeconds = 60;  // a second instance that runs on is the fault
    const auto secondResult = runChildProcess(second);

    stop = true;
    firstThread.join();
    EXPECT_TRUE(secondResult.succeeded()) << "timed out: " << secondResult.timedOut << "\n" << secondResult.standardError;
    EXPECT_TRUE(firstResult.cancelled) << "the first ended by itself:\n" << firstErrors;
    auto mode = [](const fs::path& path) { return static_cast<unsigned>(fs::status(path).permissions()) & 0777u; };
    EXPECT_EQ(mode(settingsFolder), 0700u);
    EXPECT_EQ(mode(settingsFolder / "Orvane.conf"), 0600u);
}

}  // namespace
}  // namespace orvane
