#include "base/background_threads.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace orvane::BackgroundThreads {

namespace {

struct Count {
    std::mutex lock;
    std::condition_variable none;
    std::size_t running = 0;
};

// Never destroyed: a thread still running while the process exits ends after
// every static destructor and must find its count there.
Count& count() {
    static Count* const shared = new Count;
    return *shared;
}

void ended() {
    Count& shared = count();
    std::lock_guard hold(shared.lock);
    if (--shared.running == 0) shared.none.notify_all();
}

}  // namespace

void start(std::function<void()>&& work) {
    Count& shared = count();
    {
        std::lock_guard hold(shared.lock);
        ++shared.running;
    }
    auto held = std::make_shared<std::function<void()>>(std::move(work));
    try {
        std::thread([held] {
            struct Ended {
                std::function<void()>& work;
                // What the work holds goes before the thread counts as ended.
                ~Ended() {
                    work = nullptr;
                    ended();
                }
            } end{*held};
            (*held)();
        }).detach();
    } catch (const std::system_error&) {
        work = std::move(*held);
        ended();
        throw;
    }
}

void start(const Starter& starter, std::function<void()>&& work) {
    if (starter) {
        starter(std::move(work));
    } else {
        start(std::move(work));
    }
}

std::size_t running() {
    Count& shared = count();
    std::lock_guard hold(shared.lock);
    return shared.running;
}

bool waitUntilEnded(std::chrono::milliseconds limit) {
    Count& shared = count();
    std::unique_lock hold(shared.lock);
    return shared.none.wait_for(hold, limit, [&] { return shared.running == 0; });
}

}  // namespace orvane::BackgroundThreads
