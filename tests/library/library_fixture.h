#pragma once
// A view model over a real store and search engine in a scratch folder, with
// the main thread on a virtual clock and the background jobs queued for the
// test to run, in order or out of it.

#include "base/log.h"
#include "base/manual_executor.h"
#include "library/library_view_model.h"
#include "logged_lines.h"
#include "search/embedder.h"
#include "search/nl_embedder.h"
#include "search/search_engine.h"
#include "search/vector_index.h"
#include "store/index_store_files.h"
#include "store/store_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace orvane {

// The main executor of the tests: a virtual clock, and posts that can be held
// back to play a job that finishes late.
class TestMain final : public MainExecutor {
public:
    void post(Work work) override {
        if (holding) {
            held.push_back(std::move(work));
            return;
        }
        inner.post(std::move(work));
    }
    void postAfter(Duration delay, Work work) override { inner.postAfter(delay, std::move(work)); }
    TimePoint now() const override { return inner.now(); }
    bool isCurrent() const override { return inner.isCurrent(); }
    void release() {
        for (auto& w : held) inner.post(std::move(w));
        held.clear();
    }

    ManualExecutor inner;
    bool holding = false;
    std::vector<Work> held;
};

inline std::size_t countLogLines(std::string_view prefix, std::string_view without = {}) {
    std::size_t n = 0;
    for (const auto& line : loggedLines(prefix)) {
        if (without.empty() || line.find(without) == std::string::npos) ++n;
    }
    return n;
}

// The log's lines of searches run, without their lines of stage times.
inline std::size_t searchLines() { return countLogLines("Orvane search ", "STAGES"); }

class LibraryTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        engine = std::make_unique<SearchEngine>(*store, index, active, settings);
        connections.background = [this](Work w) { jobs.push_back(std::move(w)); };
        connections.mountedVolumeUUIDs = [this] { return mounted; };
        connections.mediaDuration = [this](const std::string& path) -> std::optional<double> {
            ++probes[path];
            const auto d = durations.find(path);
            if (d == durations.end()) return std::nullopt;
            return d->second;
        };
        connections.indexDidChange = [this](std::function<void()> h) { indexHandlers.push_back(std::move(h)); };
        connections.embedderDidChange = [this](std::function<void()> h) { embedderHandlers.push_back(std::move(h)); };
        connections.volumesDidChange = [this](std::function<void()> h) { volumeHandlers.push_back(std::move(h)); };
        connections.requestIndexingPass = [this] { ++passRequests; };
        connections.restartWatcher = [this] { ++watcherRestarts; };
    }
    void TearDown() override {
        model.reset();
        jobs.clear();
        main.held.clear();
        engine.reset();
        StoreTest::TearDown();
    }

    void makeModel() {
        model = LibraryViewModel::create(*store, *engine, main, settings, connections);
        settle();
    }

    // Runs queued jobs and main-thread work until nothing is left that is due.
    void settle() {
        for (;;) {
            std::size_t ran = main.inner.runUntilIdle();
            while (!jobs.empty()) {
                runJob(0);
                ++ran;
            }
            ran += main.inner.runUntilIdle();
            if (ran == 0) return;
        }
    }
    void runJob(std::size_t i) {
        Work w = std::move(jobs.at(i));
        jobs.erase(jobs.begin() + static_cast<long>(i));
        w();
    }
    // Moves the virtual clock millisecond by millisecond, settling at each step.
    void advance(int millis) {
        for (int i = 0; i < millis; ++i) {
            main.inner.advance(std::chrono::milliseconds(1));
            settle();
        }
    }
    static void fire(const std::vector<std::function<void()>>& handlers) {
        for (const auto& h : handlers) h();
    }

    // A file with its text embedded and in the vector index, as the indexer leaves it.
    std::int64_t addDocument(const std::string& path, const std::string& text, double modified = 1000) {
        const auto vector = *active.current()->embedDocuments({text})[0];
        const auto name = std::filesystem::path(path).filename().string();
        auto stored = store->filesFacet().replaceFile(0, path, name, modified, 10, 500, "Text", text, {{text, vector, std::nullopt}});
        EXPECT_TRUE(stored.has_value());
        index.append(stored->chunkIds[0], stored->fileId, path, vector);
        return stored->fileId;
    }

    static std::vector<std::int64_t> ids(const std::vector<RecordItem>& rows) {
        std::vector<std::int64_t> out;
        for (const auto& r : rows) out.push_back(r.id);
        return out;
    }

    VectorIndex index;
    ActiveEmbedder active{std::make_shared<NLEmbedder>()};
    std::unique_ptr<SearchEngine> engine;
    TestMain main;
    std::deque<Work> jobs;
    LibraryConnections connections;
    std::vector<std::function<void()>> indexHandlers, embedderHandlers, volumeHandlers;
    std::set<std::string> mounted{"UUID-A"};
    std::map<std::string, double> durations;
    std::map<std::string, int> probes;
    int passRequests = 0;
    int watcherRestarts = 0;
    std::shared_ptr<LibraryViewModel> model;
};

}  // namespace orvane
