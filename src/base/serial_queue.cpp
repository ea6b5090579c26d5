/*
 * A worker thread takes items from a map ordered by due time and sequence number, and sleeps on a
 * condition variable until the first is due or it is notified. Queuing adds to the map under the
 * mutex, which is free while an item runs. Shutting down sets a flag that the worker heeds only
 * once nothing is due. A thread-local pointer marks the worker's thread, which lets sync run
 * inline there.
 */
#include "base/serial_queue.h"

#include <pthread.h>

#include <condition_variable>
#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace orvane {
namespace {
thread_local const SerialQueue* tCurrentQueue = nullptr;
// Linux limits thread names to 15 bytes plus the terminator.
constexpr std::size_t kThreadNameMax = 15;
}  // namespace

struct SerialQueue::State {
    std::string name;
    std::mutex mutex;
    std::condition_variable wake;
    // Keyed by (due time, sequence) so equal due times keep submission order.
    std::map<std::pair<TimePoint, std::uint64_t>, Work> items;
    std::uint64_t nextSequence = 0;
    bool stopping = false;
    std::thread thread;
};

SerialQueue::SerialQueue(std::string name) : state_(std::make_unique<State>()) {
    // Set before the thread starts, because the worker reads the name without the lock.
    state_->name = std::move(name);
    state_->thread = std::thread([this] {
        tCurrentQueue = this;
        // Cut to the limit because pthread_setname_np rejects a longer name instead of shortening
        // it.
        pthread_setname_np(pthread_self(), state_->name.substr(0, kThreadNameMax).c_str());
        State& s = *state_;
        std::unique_lock lock(s.mutex);
        for (;;) {
            if (s.items.empty()) {
                if (s.stopping) break;
                s.wake.wait(lock);
                continue;
            }
            auto first = s.items.begin();
            const TimePoint now = Clock::now();
            if (first->first.first > now) {
                if (s.stopping) break;  // only delayed work is left
                // A notification ends this wait early, and the loop then looks at the first item
                // again, as an item with an earlier due time may have arrived.
                s.wake.wait_until(lock, first->first.first);
                continue;
            }
            Work work = std::move(first->second);
            s.items.erase(first);
            lock.unlock();
            // Runs unlocked so that the work can queue more. An exception that escapes here ends
            // the process; sync catches those of its own function and hands them back.
            work();
            lock.lock();
        }
        tCurrentQueue = nullptr;
    });
}

SerialQueue::~SerialQueue() { shutDown(); }

void SerialQueue::shutDown() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    // False once the thread was joined, so the destructor can follow an explicit shutDown.
    if (state_->thread.joinable()) {
        if (isCurrent()) state_->thread.detach();
        else state_->thread.join();
    }
}

const std::string& SerialQueue::name() const { return state_->name; }

void SerialQueue::async(Work work) { asyncAfter(Duration::zero(), std::move(work)); }

void SerialQueue::asyncAfter(Duration delay, Work work) {
    {
        std::lock_guard lock(state_->mutex);
        // steady_clock never goes back, so immediate work keeps FIFO order by due time.
        const TimePoint due = Clock::now() + std::max(delay, Duration::zero());
        state_->items.emplace(std::make_pair(due, state_->nextSequence++), std::move(work));
    }
    state_->wake.notify_one();
}

bool SerialQueue::isCurrent() const { return tCurrentQueue == this; }

// Must not be called on the queue's own thread: it would wait for an item that cannot start until
// the current one returns. The item refers to locals of this call, which stay alive because the
// call waits for `done`.
void SerialQueue::syncRun(Work work) {
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    async([&] {
        work();
        std::lock_guard lock(doneMutex);
        done = true;
        // Notified while the lock is held: the waiting caller cannot return and destroy the
        // condition variable before this call on it is over.
        doneSignal.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

}  // namespace orvane
