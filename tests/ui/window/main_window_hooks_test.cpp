// The window the application builds, over a real application state: what it
// hears of mounts, and what removing, trashing and undoing do to the in-memory
// indexes that search and Find Similar Images read.

#include "ui/window/main_window_view.h"

#include "app/app_fixture.h"
#include "app/undo_manager.h"
#include "base/signalling_executor.h"
#include "library/library_view_model.h"
#include "search/embedder.h"
#include "search/embedder_upgrade.h"
#include "search/nl_embedder.h"
#include "search/search_engine.h"
#include "search/vector_index.h"
#include "search/visual_index.h"
#include "store/index_store.h"
#include "store/index_store_chunks.h"
#include "store/index_store_files.h"
#include "store/index_store_scopes.h"
#include "ui/info/info_sidebar_view.h"
#include "ui/shell/wiring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class MainWindowHooksTest : public AppFixture {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("XDG_DATA_HOME")) oldDataHome = old;
        fs::create_directories(root() / "data");
        ::setenv("XDG_DATA_HOME", (root() / "data").c_str(), 1);
        mountTable.table = root() / "mountinfo";
        mountTable.changeEvents = POLLIN;
        ASSERT_EQ(::mkfifo(mountTable.table.c_str(), 0600), 0);
        tableWriter = ::open(mountTable.table.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(tableWriter, 0);
        auto e = environment();
        e.mountTable = mountTable;
        state = std::make_unique<AppState>(settings, loop, e);
        // A library whose vectors are the built-in embedder's current ones, as a
        // launch leaves it: nothing to make again after a restore.
        EXPECT_TRUE(state->store().setMetaValue(EmbedderUpgrade::kFeatureVersionKey, NLEmbedder::kFeatureVersion));
    }
    void TearDown() override {
        // The model's background jobs hold it, and through it the state's store,
        // until their results are applied: the state goes only after the model.
        std::weak_ptr<LibraryViewModel> model;
        if (window) model = window->model().weak_from_this();
        window.reset();
        EXPECT_TRUE(loop.runUntil([&] { return model.expired(); }));
        // The Info pane's reading of a selected file outlives the window; the process ends after it.
        EXPECT_TRUE(InfoSidebarView::waitForInspections(std::chrono::minutes(2)));
        state.reset();
        ::close(tableWriter);
        if (oldDataHome) {
            ::setenv("XDG_DATA_HOME", oldDataHome->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
    }

    LibraryViewModel& openWindow() {
        window = Wiring::libraryWindow(*state, &undo);
        return window->model();
    }
    // Lets the state's queues and the window's jobs finish, and the delayed statistics land.
    void settle() {
        for (int round = 0; round < 3; ++round) {
            state->drainBackgroundWork();
            loop.loop.advance(AppState::kStatsDelay);
            loop.loop.runUntilIdle();
        }
    }

    // A text file on disk, stored and in the vector index as a pass leaves it.
    std::int64_t addDocument(const std::string& name, const std::string& text) {
        const auto path = (root() / "docs" / name).string();
        fs::create_directories(root() / "docs");
        std::ofstream(path) << text;
        const auto vector = *state->activeEmbedder().current()->embedDocuments({text})[0];
        auto stored = state->store().filesFacet().replaceFile(0, path, name, 1000, 10, 500, "Text", text, {{text, vector, std::nullopt}});
        state->vectorIndex().append(stored->chunkIds[0], stored->fileId, path, vector);
        return stored->fileId;
    }
    // An image with its feature stored and in the image index.
    std::int64_t addImage(const std::string& name, std::vector<float> feature) {
        const auto path = (root() / "docs" / name).string();
        fs::create_directories(root() / "docs");
        std::ofstream(path) << "not really a picture";
        const auto stored = state->store().filesFacet().replaceFile(0, path, name, 1000, 10, 500, "PNG", "", {});
        EXPECT_TRUE(state->store().chunksFacet().setImageFeature(stored->fileId, feature));
        state->visualIndex().append(stored->fileId, path, feature);
        return stored->fileId;
    }
    // The file's search result for the query, if it has one.
    std::optional<SearchResult> resultFor(const std::string& query, std::int64_t fileId) {
        for (const auto& result : state->searchEngine().search(query, 100)) {
            if (result.fileId == fileId) return result;
        }
        return std::nullopt;
    }
    // The similar images of `image`, asked once the list shows all `listed` files:
    // a record load still under way would replace the similar images when it lands.
    std::vector<std::int64_t> similarTo(LibraryViewModel& model, std::int64_t image, std::size_t listed) {
        EXPECT_TRUE(loop.runUntil([&] { return !model.similarToName() && model.records().size() == listed; }));
        const auto name = state->store().scopesFacet().record(image)->name;
        model.findSimilarImages(*state->store().scopesFacet().record(image));
        EXPECT_TRUE(loop.runUntil([&] { return model.similarToName() == name; }));
        std::vector<std::int64_t> ids;
        for (const auto& r : model.records()) ids.push_back(r.id);
        model.refreshRecords();  // leaves the similar-images list for the next ask
        return ids;
    }

    void takeOutAndUndo(bool trash);

    testing::SignallingExecutor loop;
    UndoManager undo{loop};
    MountTableSource mountTable;
    int tableWriter = -1;
    std::unique_ptr<AppState> state;
    std::unique_ptr<MainWindowView> window;
    std::optional<std::string> oldDataHome;
};

TEST_F(MainWindowHooksTest, AMountOrUnmountRenewsTheWindowsVolumes) {
    auto& model = openWindow();
    // The count outlives the test's body: the model may still tell of a change
    // while the fixture runs the loop until it goes.
    const auto renewals = std::make_shared<int>(0);
    model.observe([renewals](LibraryViewModel::Property property) {
        *renewals += property == LibraryViewModel::Property::mountedVolumeUUIDs;
    });
    state->watchMounts();
    const std::string table = "97 22 8:17 / /media/ann/STICK rw,nosuid - vfat /dev/sdb1 rw\n";
    ASSERT_EQ(::write(tableWriter, table.data(), table.size()), static_cast<ssize_t>(table.size()));
    EXPECT_TRUE(loop.runUntil([&] { return *renewals == 1; }));
}

// The meaning query shares no word with the text, only their stems.
constexpr const char* kText = "The renovation of the kitchen cost more than planned.";
constexpr const char* kMeaningQuery = "renovations costing";

// Takes a document and one of two look-alike images out, by removal or by the
// Trash, and undoes it: search by meaning, Find Similar Images and the counts
// follow each step at once, and the image's feature survives a fresh load.
void MainWindowHooksTest::takeOutAndUndo(bool trash) {
    const auto document = addDocument("kitchen.txt", kText);
    const auto sunset = addImage("sunset.png", {1.0f, 0.0f, 0.0f});
    const auto dusk = addImage("dusk.png", {0.9f, 0.1f, 0.0f});
    auto& model = openWindow();
    state->refreshStats();
    settle();
    const int files = state->stats.get().fileCount;
    ASSERT_EQ(files, 3);
    const auto found = resultFor(kMeaningQuery, document);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->matchKind, MatchKind::meaning);
    EXPECT_EQ(similarTo(model, sunset, 3), std::vector<std::int64_t>{dusk});

    const std::vector<RecordItem> chosen = {*state->store().scopesFacet().record(document), *state->store().scopesFacet().record(dusk)};
    if (trash) {
        model.moveToTrash(chosen);
        EXPECT_FALSE(fs::exists(chosen[0].path));
    } else {
        model.removeFromLibrary(chosen);
    }
    undo.closeGroup();
    settle();
    EXPECT_FALSE(resultFor(kMeaningQuery, document));
    EXPECT_TRUE(state->visualIndex().similar(sunset, 60, 0.85f).empty());
    EXPECT_EQ(state->stats.get().fileCount, 1);

    undo.undo();
    settle();
    const auto back = resultFor(kMeaningQuery, document);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->matchKind, MatchKind::meaning);
    EXPECT_EQ(similarTo(model, sunset, 3), std::vector<std::int64_t>{dusk});
    EXPECT_EQ(state->stats.get().fileCount, files);
    if (trash) {
        EXPECT_TRUE(fs::exists(chosen[0].path));
    }
    state->reloadSearchIndex();
    settle();
    EXPECT_EQ(similarTo(model, sunset, 3), std::vector<std::int64_t>{dusk});
}

TEST_F(MainWindowHooksTest, UndoingARemovalBringsTheFilesBackToSearchAndSimilarImagesAtOnce) { takeOutAndUndo(false); }

TEST_F(MainWindowHooksTest, UndoingAMoveToTheTrashBringsTheFilesBackToSearchAndSimilarImagesAtOnce) {
    takeOutAndUndo(true);
}

}  // namespace
}  // namespace orvane
