#pragma once
// LibrarySuite: what the report suites that drive the open library window
// share. Each writes its fixture folder, adds it the way a person would, waits
// for the files to arrive, and then works through the window's library model,
// its menu bar and the application's undo steps, reading the results back
// from the store.

#include "selftest/self_test.h"
#include "store/library_records.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

class AppState;
class IndexStore;
class LibraryViewModel;
class UndoManager;

// What these suites reach of the interface; an absent member reads as "no window".
struct LibrarySuiteHooks {
    // The library window's model, or null without a window.
    std::function<LibraryViewModel*()> libraryModel;
    // The application's undo steps.
    UndoManager* undo = nullptr;
    // The titles of the enabled, visible items of the library window's menu
    // bar, each menu updated first; absent when the window has no menu bar.
    std::function<std::optional<std::vector<std::string>>()> enabledMenuTitles;
};

class LibrarySuite : public SelfTest::ReportSuite, public std::enable_shared_from_this<LibrarySuite> {
public:
    using Fixture = std::vector<std::pair<std::string, std::string>>;  // file name, text

    LibrarySuite(AppState& state, LibrarySuiteHooks hooks, std::string logPrefix);

    // The launch entry of a suite switched on by `variable`: it queues the run and returns.
    template <class Suite>
    static void start(AppState& state, std::string_view variable, LibrarySuiteHooks hooks) {
        if (!SelfTest::requested(state, variable)) return;
        SelfTest::startOnMain(state, [&state, hooks = std::move(hooks)] { std::make_shared<Suite>(state, hooks)->run(); });
    }

protected:
    template <class Suite>
    std::shared_ptr<Suite> self() {
        return std::static_pointer_cast<Suite>(shared_from_this());
    }

    // The window's model now; null once the window is gone.
    LibraryViewModel* model() const;
    // The store's file rows of All Files (Cairn rows left out), in its order.
    std::vector<RecordItem> files() const;

    // Writes the files into a fresh "orvane-qa-" + word folder, adds the folder
    // to the library, waits until the store lists `wanted` files (two minutes
    // at most), shows All Files and calls `then` once the window lists them.
    void seed(std::string_view word, const Fixture& fixture, std::size_t wanted, std::function<void()> then);
    // Calls `then` once every file of All Files (and every hidden one) has
    // been read and the search index holds each stored passage, or after a
    // minute and a half with what is done by then.
    void whenIndexed(std::function<void()> then);
    // Calls `then` once `ready` holds, polled every 0.1 s, or after `seconds`.
    void settle(std::function<bool()> ready, double seconds, std::function<void()> then);
    // Asks the window to load its rows again and calls `then` once it lists
    // exactly what the store holds for the scope shown (or after five seconds).
    void refreshed(std::function<void()> then);

    AppState& state_;
    IndexStore& store_;
    LibrarySuiteHooks hooks_;
    std::filesystem::path root_ = "/";
};

}  // namespace orvane
