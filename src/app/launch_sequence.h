#pragma once
// LaunchSequence: what the application state does once per process when it
// starts. It brings the stored library up to date for this machine, runs the
// verification dispatch before anything is purged, repaired or watched, starts
// watching and the search warm-up, takes up unfinished imports, and queues the
// load of every stored vector and image feature; once that is loaded the state
// says so and the first pass is asked for.
//
// Part of the application state, which owns it; used on the main thread.

#include <functional>
#include <optional>
#include <string>

namespace orvane {

class AppState;
class SerialQueue;

class LaunchSequence {
public:
    // `state` owns it; `utility` and `loader` run its background work. All outlive it.
    LaunchSequence(AppState& state, SerialQueue& utility, SerialQueue& loader);
    LaunchSequence(const LaunchSequence&) = delete;
    LaunchSequence& operator=(const LaunchSequence&) = delete;

    // Runs the sequence; returns without waiting for the load, so the window
    // shows at once. `verificationDispatch` runs once this machine is
    // registered and every guid is given.
    void run(const std::function<void()>& verificationDispatch);

    // The name this machine is registered under: its pretty host name when it
    // has one, else its host name with every ".local" removed.
    static std::string deviceName(const std::optional<std::string>& prettyName, const std::string& hostName);

private:
    AppState& state_;
    SerialQueue& utility_;
    SerialQueue& loader_;
};

}  // namespace orvane
