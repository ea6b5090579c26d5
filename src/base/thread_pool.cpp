#include "base/thread_pool.h"


#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane {

namespace {

// Whether the calling thread holds a SerialScope.
thread_local bool tSerial = false;

// One parallelFor call: its items are claimed by index from `next`.
struct Job {
    const std::function<void(std::size_t)>* body = nullptr;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::condition_variable finished;
    std::size_t done = 0;  // items ended, under `lock`
    std::exception_ptr error;

    // Runs items until none is left to claim.
    void work() {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= count) return;
            std::exception_ptr failure;
            try {
                (*body)(i);
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard hold(lock);
            if (failure && !error) error = failure;
            if (++done == count) finished.notify_all();
        }
    }
};

}  // namespace

struct ThreadPool::State {
    std::mutex lock;
    std::condition_variable wake;
    // Jobs with items left to claim; helpers join the oldest.
    std::deque<std::shared_ptr<Job>> jobs;
    bool stopping = false;
    std::vector<std::thread> threads;

    void helperLoop() {
        std::unique_lock hold(lock);
        for (;;) {
            wake.wait(hold, [&] { return stopping || !jobs.empty(); });
            if (stopping) return;
            std::shared_ptr<Job> job = jobs.front();
            if (job->next.load() >= job->count) {
                jobs.pop_front();
                continue;
            }
            hold.unlock();
            job->work();
            hold.lock();
        }
    }
};

ThreadPool::ThreadPool(std::size_t threads) : state_(std::make_unique<State>()) {
    state_->threads.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        try {
            state_->threads.emplace_back([state = state_.get()] { state->helperLoop(); });
        } catch (const std::system_error&) {
            break;  // fewer helpers; callers still run every item themselves
        }
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard hold(state_->lock);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    for (std::thread& t : state_->threads) t.join();
}

std::size_t ThreadPool::threads() const { return state_->threads.size(); }

ThreadPool::SerialScope::SerialScope() : outer_(tSerial) { tSerial = true; }

ThreadPool::SerialScope::~SerialScope() { tSerial = outer_; }

void ThreadPool::parallelFor(std::size_t count, const std::function<void(std::size_t)>& body) {
    if (count == 0) return;
    if (count == 1 || state_->threads.empty() || tSerial) {
        std::exception_ptr error;
        for (std::size_t i = 0; i < count; ++i) {
            try {
                body(i);
            } catch (...) {
                if (!error) error = std::current_exception();
            }
        }
        if (error) std::rethrow_exception(error);
        return;
    }
    auto job = std::make_shared<Job>();
    job->body = &body;
    job->count = count;
    {
        std::lock_guard hold(state_->lock);
        state_->jobs.push_back(job);
    }
    // Only as many helpers as there are items besides the caller's.
    const std::size_t helpers = std::min(count - 1, state_->threads.size());
    for (std::size_t i = 0; i < helpers; ++i) state_->wake.notify_one();
    job->work();
    {
        std::unique_lock hold(job->lock);
        job->finished.wait(hold, [&] { return job->done == job->count; });
    }
    {
        std::lock_guard hold(state_->lock);
        std::erase(state_->jobs, job);
    }
    if (job->error) std::rethrow_exception(job->error);
}

ThreadPool& ThreadPool::shared() {
    static ThreadPool pool([] {
        const unsigned processors = std::thread::hardware_concurrency();
        return processors < 2 ? std::size_t{0} : static_cast<std::size_t>(processors - 1);
    }());
    return pool;
}

}  // namespace orvane
