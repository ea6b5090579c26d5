#pragma once
// DemoLibrary: an organised showcase library staged on the isolated index, and
// the library window put into one named scene, for demonstrations and
// screenshots. ORVANE_DEMO names a folder of demo files (the corpus): every
// sub-folder of it is added as a tree of nested Cairns, the demo waits until
// the indexer has read their text, then tags, notes, display names, two smart
// folders and favourites are applied by file name, and the scene follows.
// ORVANE_DEMO_SCENE alone stages only the scene ("library", "cairn",
// "search", "compare", "ask", "media", "long-value", "remote", "cairns")
// over the library as it is. The demo never ends
// the application; it logs lines beginning "Orvane demo: ".

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvane {

class AppState;
class IndexStore;
class LibraryViewModel;

class DemoLibrary : public std::enable_shared_from_this<DemoLibrary> {
public:
    using LibraryModel = std::function<LibraryViewModel*()>;

    // The names the organisation and the scenes look for in the corpus.
    static constexpr const char* kLease = "Maple Street Lease.pdf";
    static constexpr const char* kHomeCairn = "Maple Street";
    static constexpr const char* kWorkCairn = "Northwind Account";
    static constexpr const char* kSearch = "ending the tenancy early";
    static constexpr const char* kQuestion = "What did the lease say about ending it early?";
    static const std::vector<std::string>& comparedVideos();
    static const std::vector<std::string>& tagNames();

    // Waiting for the text: a poll this often, ending once more than
    // `kEnoughFiles` files carry text and the count held for `kStablePolls`
    // polls in a row, or at the deadline.
    static constexpr int kPollSeconds = 3;
    static constexpr int kDeadlineSeconds = 600;
    static constexpr int kEnoughFiles = 40;
    static constexpr int kStablePolls = 4;

    DemoLibrary(AppState& state, LibraryModel libraryModel);
    // Starts the demo when ORVANE_QA_INDEX_DIR and ORVANE_DEMO or ORVANE_DEMO_SCENE are set.
    static void runIfRequested(AppState& state, LibraryModel libraryModel);

    // Imports the corpus, waits for its text, organises it, then stages the scene.
    void stage(const std::string& corpus);
    // Stages the scene ORVANE_DEMO_SCENE names; nothing without one or without a window.
    void stageScene();

    // The organisation tables applied to the files the store holds now.
    static void applyOrganising(IndexStore& store);
    // One step of the wait: the new stability count given the count seen, the
    // last one and the stability so far; `done` once it may stop.
    struct Wait {
        int lastCount = -1;
        int stable = 0;
        bool done = false;
    };
    static Wait nextWait(Wait wait, int count);

private:
    void waitForText(std::function<void(int lastCount)> then);
    void staged(const std::string& scene);
    void select(const std::string& name);

    AppState& state_;
    LibraryModel libraryModel_;
};

}  // namespace orvane
