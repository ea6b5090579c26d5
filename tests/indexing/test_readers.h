#pragma once
// Shared helpers of the indexing tests: scratch folders, files, and the names
// that make the test worker's reader hang or crash.

#include "store/index_store.h"
#include "store/store_internal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

namespace orvane {
// Reaches a store's connection, to inject faults: a refusing trigger, a page
// limit that fails writes as a full disk does.
struct IndexStoreTestAccess {
    static sqlite3* db(IndexStore& store) { return store.impl_->db_; }
};
}  // namespace orvane

namespace orvane::testing {

// A file whose name contains one of these is read by a reader that adds a line
// to "<path>.started" (see hangsStarted) and sleeps for minutes, using no
// processor, or that dies of a segmentation fault.
inline constexpr const char* kHangingReaderName = "hang-reader";
inline constexpr const char* kCrashingReaderName = "crash-reader";
// An image whose name contains this kills the worker while its features are computed.
inline constexpr const char* kCrashingFeaturesName = "crash-features";
// An image whose name contains this makes the feature step add a line to
// "<path>.started" and then sleep for minutes, like the hanging reader.
inline constexpr const char* kHangingFeaturesName = "hang-features";
// A file whose name contains this is deleted by the reader just before it reads
// it, as if the user deleted it after the pass had chosen it.
inline constexpr const char* kVanishingReaderName = "vanish-reader";
// A file whose name contains this is renamed by the reader (kMovedReaderName
// becomes kFollowedName) just before it reads it.
inline constexpr const char* kMovedReaderName = "moved-reader";
inline constexpr const char* kFollowedName = "followed";
// A file whose name contains this makes the reader write its process id to
// "<path>.started" and wait while "<path>.hold" exists, then read normally.
inline constexpr const char* kHeldReaderName = "held-reader";
// A recording whose name contains it makes the transcriber report this stage and
// then wait, using no processor, while "<path>.hold" exists; then it transcribes.
inline constexpr const char* kHeldTranscriberStage = "Held for the test…";
// A recording whose name contains this makes the transcriber say that its
// decoding was cut off by time, as one whose decoder overran its guard does.
inline constexpr const char* kCutTranscriberName = "cut-transcriber";
// A file whose name contains this makes the reader leak kLeakedBytesPerRead of
// memory it has written to, then read normally.
inline constexpr const char* kLeakingReaderName = "leak-reader";
inline constexpr std::size_t kLeakedBytesPerRead = std::size_t{8} << 20;

// The test executable run as an indexing process of its own, killed by the
// test: `--orvane-test-indexer APP_FOLDER DB_PATH` runs passes for ever. Its
// embedder waits for ever on a text with kHoldingEmbedWord (once it has
// written "embedding" in APP_FOLDER) and crashes on one with kCrashingEmbedWord.
inline constexpr const char* kHoldingEmbedWord = "holdembedding";
inline constexpr const char* kCrashingEmbedWord = "crashembedding";
inline constexpr const char* kIndexerProcessArgument = "--orvane-test-indexer";
// `--orvane-test-strikes FOLDER KEY_PREFIX COUNT` adds one strike to each of
// COUNT keys through a sentinel of its own, then exits.
inline constexpr const char* kStrikerProcessArgument = "--orvane-test-strikes";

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

// Marks one more start of a hanging step of `path`.
inline void markHangStarted(const std::string& path) {
    std::ofstream out(path + ".started", std::ios::binary | std::ios::app);
    out << ::getpid() << '\n';
}
// The starts a "<path>.started" marker holds.
inline int startsMarked(const std::filesystem::path& marker) {
    std::ifstream in(marker);
    int starts = 0;
    for (std::string line; std::getline(in, line);) ++starts;
    return starts;
}
// How often a hanging step of `path` has started.
inline int hangsStarted(const std::string& path) { return startsMarked(path + ".started"); }

// How long a wait on other threads' work gives up after. It only ends a failing
// test: a passing one waits for its condition, however long a busy machine takes
// (a pass over a mixed library takes seconds alone and far longer beside a
// parallel run of the whole suite).
inline constexpr std::chrono::seconds kFailureBound{300};
// The bound of a wait on the program's readers themselves, which yield to all
// other work (they run at a lower priority): beside busy processes on two
// cores they get a few per cent of them. The test is named LONG in its
// CMakeLists.txt, which gives it the time.
inline constexpr std::chrono::seconds kReadersBound{1500};

// Polls `done` until it holds, giving up after `limit`; for work on other threads.
inline bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = kFailureBound) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// Whether process `pid` has ended: gone, or a zombie nobody has reaped yet.
inline bool processEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z' || line[close + 2] == 'X';
}

// Starts this test executable with `arguments`; returns the child's process id.
pid_t startSelf(const std::vector<std::string>& arguments);
// Waits for the child and returns its exit status as waitpid gives it.
int waitForChild(pid_t child);

}  // namespace orvane::testing
