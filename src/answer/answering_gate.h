#pragma once
// AnsweringGate: how many questions are being answered right now. The answer
// task enters when a question is accepted and leaves once when it ends; the
// background summariser waits while the depth is above 0.

#include <condition_variable>
#include <mutex>

namespace orvane {

class AnsweringGate {
public:
    // The process-wide gate.
    static AnsweringGate& shared();

    void enter();
    // Never below 0.
    void leave();
    int depth() const;
    // Blocks the calling thread until the depth is 0.
    void waitUntilIdle() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    int depth_ = 0;
};

}  // namespace orvane
