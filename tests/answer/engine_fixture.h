#pragma once
// What the local-model engine's tests share: a main executor that can hold a
// worker's post (to stop a reply inside its first piece) and counts them, a
// scripted downloader the test drives, tiny generated Qwen3 snapshots, and a
// fixture with a temporary download folder.

#include "answer/local_model_engine.h"
#include "base/key_value_store.h"
#include "base/manual_executor.h"
#include "ml/compute_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvane {

// States in test failures: "downloading(0.5)", "failed(…)".
void PrintTo(const LocalModelEngine::State& state, std::ostream* out);

}  // namespace orvane

namespace orvane::testing {

inline constexpr std::uint64_t kGiB = 1ull << 30;

// A ManualExecutor that counts what other threads post, and can hold the next
// such post (and the thread making it) until the test lets it go.
class HoldingExecutor final : public MainExecutor {
public:
    void post(Work work) override;
    void postAfter(Duration delay, Work work) override { inner_.postAfter(delay, std::move(work)); }
    TimePoint now() const override { return inner_.now(); }
    bool isCurrent() const override { return inner_.isCurrent(); }
    std::size_t runUntilIdle() { return inner_.runUntilIdle(); }

    void holdNextWorkerPost();
    void waitUntilHeld();
    void letGo();
    std::size_t workerPosts() const { return workerPosts_; }

private:
    ManualExecutor inner_;
    std::atomic<std::size_t> workerPosts_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false, held_ = false, letGo_ = false;
};

// Writes a tiny Qwen3 snapshot as the hub lays it out (config.json, two
// shards named by model.safetensors.index.json, tokenizer.json), with room
// for a whole reply of the engine's length.
void writeTinySnapshot(const std::string& folder);
// The snapshot's files by relative path, as a hub would serve them.
std::map<std::string, std::string> snapshotFiles(const std::string& folder);

// A downloader the test drives: each call waits until the test ends it or
// the engine stops it.
class ScriptedDownloads {
public:
    struct Call {
        std::string repository, destination;
        std::vector<std::string> patterns;
        std::function<void(double)> progress;
        std::atomic<bool> returned{false};
    };
    LocalModelEngine::Downloader downloader();
    // The n-th call (from 0), once it has been made.
    std::shared_ptr<Call> call(std::size_t n);
    // Lets the n-th call return.
    void end(std::size_t n);
    std::size_t count();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<Call>> calls_;
    std::vector<bool> ended_;
};

// Runs the executor until `done` holds; fails the test after a very long wait
// (a deadlock) instead of hanging.
bool pumpUntil(HoldingExecutor& main, const std::function<bool()>& done);

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::shared_ptr<LocalModelEngine> makeEngine(LocalModelEngine::Downloader downloader = nullptr);
    std::string folderOf(const LocalModel& model) const;
    // Runs ensureLoaded() and the executor until it is done.
    void loadSelected();

    static const LocalModel& small() { return LocalModel::catalog()[0]; }
    static const LocalModel& middle() { return LocalModel::catalog()[1]; }

    std::filesystem::path root_;
    // Like the application's, the executor and the gate outlive the engine's
    // worker threads, whose last act may be a post after the test is over.
    HoldingExecutor& main_ = *new HoldingExecutor();
    ComputeGate& gate_ = *new ComputeGate();
    MemoryKeyValueStore settings_;
    std::uint64_t memory_ = 16 * kGiB;
    std::shared_ptr<LocalModelEngine> engine_;
};

}  // namespace orvane::testing
