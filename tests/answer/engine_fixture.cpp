/*
 * Gives the engine tests control over moments that would otherwise depend on thread timing. A
 * worker can be frozen inside a post, a download returns when the test says so, and queued
 * main-thread work waits for the test to pump the executor. Engines made by the fixture share its
 * gate, settings and temporary folder, so a test prepares those first, then calls the engine and
 * pumps until the awaited condition holds. Teardown waits for the gate to be free before it
 * deletes the folder.
 */
#include "answer/engine_fixture.h"

#include "base/log.h"
#include "ml/tiny_qwen3.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <thread>

namespace orvane {

// googletest finds this by argument-dependent lookup, so it has to live in orvane beside the
// engine, not in orvane::testing.
void PrintTo(const LocalModelEngine::State& state, std::ostream* out) {
    using Kind = LocalModelEngine::State::Kind;
    switch (state.kind) {
    case Kind::idle: *out << "idle"; break;
    case Kind::downloading: *out << "downloading(" << state.fraction << ")"; break;
    case Kind::loading: *out << "loading"; break;
    case Kind::ready: *out << "ready"; break;
    case Kind::failed: *out << "failed(" << state.message << ")"; break;
    }
}

}  // namespace orvane

namespace orvane::testing {

namespace fs = std::filesystem;

// A post from a worker is counted before it can be held, so a test woken by waitUntilHeld()
// already sees it in workerPosts(). The held work reaches inner_ only after letGo(), so pumping
// meanwhile cannot run it.
void HoldingExecutor::post(Work work) {
    if (!inner_.isCurrent()) {
        ++workerPosts_;
        std::unique_lock lock(mutex_);
        if (armed_) {
            armed_ = false;
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return letGo_; });
        }
    }
    inner_.post(std::move(work));
}

void HoldingExecutor::holdNextWorkerPost() {
    std::lock_guard lock(mutex_);
    armed_ = true;
    // Both flags are reset for reuse: an old held_ would end waitUntilHeld() too early, and an old
    // letGo_ would let the next post straight through.
    held_ = letGo_ = false;
}

void HoldingExecutor::waitUntilHeld() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return held_; });
}

void HoldingExecutor::letGo() {
    std::lock_guard lock(mutex_);
    letGo_ = true;
    changed_.notify_all();
}

void writeTinySnapshot(const std::string& folder) {
    TinyQwen3Options options;
    options.vocab = 320;  // room for the small tokenizer's ids
    TinyQwen3::create(folder, options);
    std::ofstream(folder + "/tokenizer.json") << smallTokenizerJson();
    // The fixture's context is short. A prompt of excerpts in the small
    // tokenizer's ids plus a sampled reply of the engine's full length must fit.
    auto config = nlohmann::json::parse(std::ifstream(folder + "/config.json"));
    config["max_position_embeddings"] = 16384;
    std::ofstream(folder + "/config.json") << config.dump();
}

std::map<std::string, std::string> snapshotFiles(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[fs::relative(entry.path(), folder).string()] = {std::istreambuf_iterator<char>(in), {}};
    }
    return files;
}

LocalModelEngine::Downloader ScriptedDownloads::downloader() {
    return [this](const std::string& repository, const std::string&, const std::vector<std::string>& patterns,
                  const std::string& destination, const std::function<void(double)>& progress,
                  const std::atomic<bool>& stop) {
        auto call = std::make_shared<Call>();
        call->repository = repository;
        call->destination = destination;
        call->patterns = patterns;
        call->progress = progress;
        std::unique_lock lock(mutex_);
        // The index and both push_backs share one lock, so calls_[n] and ended_[n] stay a pair
        // even when downloads overlap.
        const std::size_t n = calls_.size();
        calls_.push_back(call);
        ended_.push_back(false);
        changed_.notify_all();
        // The engine sets `stop` without a signal of ours: look again now and then.
        while (!ended_[n] && !stop) changed_.wait_for(lock, std::chrono::milliseconds(1));
        call->returned = true;
        return std::string();
    };
}

std::shared_ptr<ScriptedDownloads::Call> ScriptedDownloads::call(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return calls_.size() > n; });
    return calls_[n];
}

// at() throws if the n-th call has not been made yet, so take call(n) first.
void ScriptedDownloads::end(std::size_t n) {
    std::lock_guard lock(mutex_);
    ended_.at(n) = true;
    changed_.notify_all();
}

std::size_t ScriptedDownloads::count() {
    std::lock_guard lock(mutex_);
    return calls_.size();
}

bool pumpUntil(HoldingExecutor& main, const std::function<bool()>& done) {
    // Only a safety net against a deadlock: a healthy run ends long before.
    for (int i = 0; i < 120000; ++i) {
        // Each round sleeps at least 1 ms, so 120000 rounds give up after two minutes or more.
        // done() runs on this thread right after the queued work, so it can read plain variables
        // that main-thread callbacks set.
        main.runUntilIdle();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "gave up waiting";
    return false;
}

void EngineTest::SetUp() {
    root_ = fs::temp_directory_path() / ("orvane-engine-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    setLogToStderr(false);
}

void EngineTest::TearDown() {
    // Whatever the engine still runs lets go of the gate before the folder goes.
    pumpUntil(main_, [&] { return !gate_.isBusy(); });
    engine_.reset();
    main_.runUntilIdle();
    std::error_code ec;
    fs::remove_all(root_, ec);
    setLogToStderr(true);
}

std::shared_ptr<LocalModelEngine> EngineTest::makeEngine(LocalModelEngine::Downloader downloader) {
    LocalModelEngine::Options options;
    options.downloadBase = (root_ / "mlx").string();
    options.downloader = std::move(downloader);
    options.gate = &gate_;
    // memory_ is read when the engine asks, so a test sets it before the call that depends on it.
    return LocalModelEngine::create(main_, settings_, [this] { return memory_; }, std::move(options));
}

std::string EngineTest::folderOf(const LocalModel& model) const { return (root_ / "mlx/models" / model.id).string(); }

void EngineTest::loadSelected() {
    bool done = false;
    engine_->ensureLoaded([&] { done = true; });
    pumpUntil(main_, [&] { return done; });
}

}  // namespace orvane::testing
