#include "indexing/read_pool.h"

#include "base/thread_pool.h"
#include "indexing/crash_sentinel.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace orvane {

struct ReadPool::State {
    std::size_t slots = 1;
    std::filesystem::path sentinelDirectory;
    std::function<TimePoint()> clock;

    std::mutex lock;
    std::condition_variable work;   // slots wait for an item to read
    std::condition_variable done;   // the loop waits for an item, end() for idle slots
    std::vector<std::thread> threads;
    bool closing = false;
    std::atomic<bool> stop{false};

    // The pass being read.
    Prepare prepare;
    IsLong isLong;
    std::size_t total = 0;
    std::size_t next = 0;      // the next item to hand out
    std::size_t taken = 0;     // items the loop has taken
    std::size_t busy = 0;      // slots reading an item
    std::map<std::size_t, PreparedRead> ready;

    bool mayHandOut() const {
        return !closing && !stop.load() && next < total && next < taken + kWaitingLimit;
    }

    void slotLoop() {
        // Created here so the worker and the marker belong to this thread alone.
        ExtractionWorker worker;
        worker.setClock(clock);
        CrashSentinel marker(sentinelDirectory);
        std::unique_lock hold(lock);
        for (;;) {
            work.wait(hold, [&] { return closing || mayHandOut(); });
            if (closing) return;
            const std::size_t index = next++;
            ++busy;
            const Prepare job = prepare;
            const IsLong longItem = isLong;
            hold.unlock();
            // A file's chunks are embedded on its own slot, as a fan-out over
            // the shared pool would only add wake-ups; a lone slot, or a long
            // item, still fans out.
            std::optional<ThreadPool::SerialScope> serial;
            if (slots > 1 && !(longItem && longItem(index))) serial.emplace();
            PreparedRead read;
            try {
                read = job(index, worker, marker);
            } catch (const std::exception& error) {
                marker.abandon();
                read.error = error.what();
            }
            hold.lock();
            ready.emplace(index, std::move(read));
            --busy;
            // Only the item the loop takes next, the last busy slot or a stop
            // can end a wait on `done`: other items would wake it for nothing.
            if (index == taken || busy == 0 || stop.load()) done.notify_all();
        }
    }
};

ReadPool::ReadPool(std::size_t slots, std::filesystem::path sentinelDirectory, std::function<TimePoint()> clock)
    : state_(std::make_unique<State>()) {
    state_->slots = std::max<std::size_t>(1, slots);
    state_->sentinelDirectory = std::move(sentinelDirectory);
    state_->clock = std::move(clock);
}

ReadPool::~ReadPool() {
    shutDown();
    for (std::thread& t : state_->threads) t.join();
}

std::size_t ReadPool::slots() const { return state_->slots; }

const std::atomic<bool>* ReadPool::stopFlag() const { return &state_->stop; }

void ReadPool::begin(std::size_t total, Prepare prepare, IsLong isLong) {
    std::lock_guard hold(state_->lock);
    if (state_->closing) {
        // Nothing is handed out, so every item is taken back cancelled; what an
        // earlier pass handed out counts for none of them.
        state_->total = 0;
        state_->next = 0;
        state_->taken = 0;
        state_->ready.clear();
        return;
    }
    while (state_->threads.size() < state_->slots) {
        try {
            state_->threads.emplace_back([state = state_.get()] { state->slotLoop(); });
        } catch (const std::system_error&) {
            if (state_->threads.empty()) throw;  // not one reader: the pass cannot read
            break;
        }
    }
    state_->prepare = std::move(prepare);
    state_->isLong = std::move(isLong);
    state_->total = total;
    state_->next = 0;
    state_->taken = 0;
    state_->ready.clear();
    state_->stop.store(false);
    state_->work.notify_all();
}

bool ReadPool::ready(std::size_t index) {
    std::lock_guard hold(state_->lock);
    return state_->ready.contains(index);
}

PreparedRead ReadPool::take(std::size_t index) {
    std::unique_lock hold(state_->lock);
    state_->done.wait(hold, [&] {
        return state_->ready.contains(index) || ((state_->closing || state_->stop.load()) && index >= state_->next);
    });
    const auto found = state_->ready.find(index);
    if (found == state_->ready.end()) {
        PreparedRead cancelled;
        cancelled.leftWaiting = true;
        cancelled.result.status = WorkerResult::Status::cancelled;
        cancelled.result.detail = "cancelled";
        return cancelled;
    }
    PreparedRead read = std::move(found->second);
    state_->ready.erase(found);
    state_->taken = index + 1;
    // One more item may be handed out: one idle slot is enough for it.
    state_->work.notify_one();
    return read;
}

void ReadPool::end() {
    std::unique_lock hold(state_->lock);
    state_->stop.store(true);
    state_->done.wait(hold, [&] { return state_->busy == 0; });
    state_->ready.clear();
    state_->prepare = nullptr;
    state_->isLong = nullptr;
    state_->total = 0;
}

void ReadPool::shutDown() {
    {
        std::lock_guard hold(state_->lock);
        state_->closing = true;
        state_->stop.store(true);
    }
    state_->work.notify_all();
    state_->done.notify_all();
}

}  // namespace orvane
