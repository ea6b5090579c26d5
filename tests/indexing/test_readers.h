#pragma once
// Shared helpers of the indexing tests: scratch folders, files, and the names
// that make the test worker's reader hang or crash.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace orvane::testing {

// A file whose name contains one of these is read by a reader that sleeps for
// minutes, or that dies of a segmentation fault.
inline constexpr const char* kHangingReaderName = "hang-reader";
inline constexpr const char* kCrashingReaderName = "crash-reader";
// An image whose name contains this kills the worker while its features are computed.
inline constexpr const char* kCrashingFeaturesName = "crash-features";

inline std::filesystem::path scratchFolder(const char* prefix = "orvane-indexing-") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return std::filesystem::canonical(pattern);
}

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Polls `done` until it holds or `limit` passes; real time, for work on other threads.
inline bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

}  // namespace orvane::testing
