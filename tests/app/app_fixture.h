/*
 * Builds an application state whose surroundings belong to the test: environment() turns the
 * fixture's members into paths and callbacks, and open() hands them over with the shared settings
 * and executor. What the state asks of the outside world lands in counters and a message the test
 * can read. Main-thread work runs when the test pumps the executor, which settle() does in step
 * with the background queues.
 */
#pragma once
// A scratch home for the application state: its own application folder, an
// injected mount table, settings in memory and a manual main executor.

#include "app/app_state.h"
#include "app/import_queue.h"
#include "app/launch_sequence.h"
#include "app/watched_folders.h"
#include "base/key_value_store.h"
#include "base/log.h"
#include "base/manual_executor.h"
#include "base/temporary_files.h"
#include "store/index_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace orvane {

class AppFixture : public ::testing::Test {
protected:
    AppFixture() { setLogToStderr(false); }

    std::filesystem::path root() const { return scratch.path(); }
    std::filesystem::path home() const { return root() / "home"; }
    std::filesystem::path appFolder() const { return home() / ".local" / "share" / "Orvane"; }

    AppEnvironment environment() {
        AppEnvironment e;
        e.applicationFolder = appFolder();
        e.qaIndexDirectory = qaFolder;
        e.home = home();
        // Read at each call, so a test may change mounts while a state is open. This callback and
        // those below capture the fixture, which must outlive the state.
        e.mounts = [this] { return mounts; };
        e.loginItem = LoginItem(root() / "autostart" / "orvane.desktop", "/usr/bin/orvane");
        e.startNewInstance = [this] {
            ++instancesStarted;
            return newInstanceStarts;
        };
        e.quit = [this] { ++quits; };
        e.fatal = [this](const std::string& message) { fatalMessage = message; };
        e.formats = ExtractionFormats{};
        return e;
    }

    std::unique_ptr<AppState> open() { return std::make_unique<AppState>(settings, main, environment()); }

    // Lets the background queues finish and runs what they handed back.
    void settle(AppState& state) {
        // Work run on the main executor can queue more in the background, so a single round could
        // stop halfway through such a chain.
        for (int round = 0; round < 3; ++round) {
            state.drainBackgroundWork();
            main.runUntilIdle();
        }
    }

    PrivateFolder scratch{"orvane-app-"};
    MemoryKeyValueStore settings;
    ManualExecutor main;
    MountSnapshot mounts;
    std::optional<std::filesystem::path> qaFolder;
    int instancesStarted = 0;
    bool newInstanceStarts = true;
    int quits = 0;
    std::string fatalMessage;
};

}  // namespace orvane
