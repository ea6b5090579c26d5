// The indexing tests start this executable as their extraction worker, so the
// real worker path runs. Some file names make the reader, the transcriber and
// the feature step misbehave on purpose. It also serves as a second indexing
// process (killed by a test) and as a second process striking keys.

#include "base/log.h"
#include "base/manual_executor.h"
#include "extract/image_features.h"
#include "indexing/crash_sentinel.h"
#include "indexing/extraction_worker.h"
#include "indexing/indexer.h"
#include "indexing/test_readers.h"
#include "search/nl_embedder.h"
#include "search/vector_index.h"
#include "store/index_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace orvane::testing;

// This is a plain substring search over the whole string, so a trigger in a folder name counts as
// much as one in the file name. The embedder below uses it on document text too.
bool named(const std::string& path, const char* trigger) { return path.find(trigger) != std::string::npos; }

// Whatever the file held, the reader first plays the part its name gives it.
void misbehave(const std::string& path) {
    // The hang lasts ten minutes, not for ever: a process nobody kills then goes on through the
    // checks below and reads the file normally.
    if (named(path, kHangingReaderName)) {
        markHangStarted(path);
        std::this_thread::sleep_for(std::chrono::minutes(10));
    }
    // A raised signal kills the process without unwinding, so no catch block can turn this into an
    // ordinary read error.
    if (named(path, kCrashingReaderName)) std::raise(SIGSEGV);
    // The path has already been handed to the reader, but extraction has not opened it yet, so the
    // file disappears between the two.
    if (named(path, kVanishingReaderName)) fs::remove(path);
    if (named(path, kMovedReaderName)) {
        std::string moved = path;
        // Searching from the end changes only the last occurrence, leaving an earlier one in a
        // folder name alone, and keeps the extension. The caller still extracts from the old path,
        // where nothing is left.
        moved.replace(moved.rfind(kMovedReaderName), std::string(kMovedReaderName).size(), kFollowedName);
        fs::rename(path, moved);
    }
    if (named(path, kLeakingReaderName)) {
        // Being static, the list outlives the call, so the process grows by kLeakedBytesPerRead
        // with each matching read until it exits.
        static std::vector<std::unique_ptr<char[]>> leaked;
        leaked.push_back(std::make_unique<char[]>(kLeakedBytesPerRead));
        // Writing to every byte makes the buffer take up real memory instead of merely reserved
        // address space.
        std::memset(leaked.back().get(), 1, kLeakedBytesPerRead);
    }
    // The ".hold" file must exist before the read begins, or there is no wait. Deleting it lets
    // the read go on within about 10 ms.
    if (named(path, kHeldReaderName)) {
        writeFile(path + ".started", std::to_string(::getpid()));
        while (fs::exists(path + ".hold")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The built-in embedder, but a text holding kHoldingEmbedWord makes it write
// "embedding" in the app folder and wait for ever, and one holding
// kCrashingEmbedWord makes it die of a segmentation fault.
class MisbehavingEmbedder final : public orvane::Embedder {
public:
    explicit MisbehavingEmbedder(fs::path appFolder) : appFolder_(std::move(appFolder)) {}
    // The wrapper reports the inner embedder's id, so code comparing ids cannot tell the two
    // apart.
    const std::string& id() const override { return inner_.id(); }
    bool isReady() const override { return inner_.isReady(); }
    std::size_t dimension() const override { return inner_.dimension(); }
    std::optional<orvane::EmbeddingVector> embedQuery(const std::string& text) override {
        // Queries are passed straight on: the trigger words act only in embedDocuments.
        return inner_.embedQuery(text);
    }
    void addFileContext(std::vector<std::optional<orvane::EmbeddingVector>>& vectors) const override {
        inner_.addFileContext(vectors);
    }
    std::vector<std::optional<orvane::EmbeddingVector>> embedDocuments(const std::vector<std::string>& texts) override {
        // All texts are checked before any is embedded, so a trigger in the last one still stops
        // the whole batch. The first text with a trigger decides which fault happens.
        for (const auto& text : texts) {
            if (named(text, kCrashingEmbedWord)) std::raise(SIGSEGV);
            if (named(text, kHoldingEmbedWord)) {
                writeFile(appFolder_ / "embedding", std::to_string(::getpid()));
                for (;;) std::this_thread::sleep_for(std::chrono::minutes(10));
            }
        }
        return inner_.embedDocuments(texts);
    }

private:
    fs::path appFolder_;
    orvane::NLEmbedder inner_;
};

// Runs passes over the index until it is killed.
int runIndexerProcess(const fs::path& appFolder, const fs::path& database) {
    orvane::setLogToStderr(false);
    // These settings live in this process's memory, so it shares only the app folder and the
    // database with the process that started it.
    orvane::MemoryKeyValueStore settings;
    orvane::IndexStore store(database, settings);
    orvane::VectorIndex index;
    orvane::ActiveEmbedder active(std::make_shared<MisbehavingEmbedder>(appFolder));
    orvane::ManualExecutor main;
    orvane::Indexer::Options options;
    options.appFolder = appFolder;
    orvane::Indexer indexer(store, index, active, settings, main, options);
    indexer.requestRun();
    // Work posted to the manual executor runs only when pumped, so this loop stands in for a main
    // thread. It never returns, so the objects above are never destroyed in an orderly way.
    for (;;) {
        main.runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int runStrikerProcess(const fs::path& folder, const std::string& prefix, int count) {
    orvane::setLogToStderr(false);
    // The sentinel is built before the ready file is written, which keeps its set-up out of the
    // race.
    orvane::CrashSentinel sentinel(folder);
    // Both strikers start striking together, once the test says go.
    writeFile(folder / "ready" / prefix, "");
    while (!fs::exists(folder / "ready" / "go")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Prefix "a" with a count of 3 strikes a0, a1 and a2, so different prefixes such as "a" and
    // "b" give separate keys.
    for (int i = 0; i < count; ++i) sentinel.addStrike(prefix + std::to_string(i));
    return 0;
}

}  // namespace

namespace orvane::testing {

pid_t startSelf(const std::vector<std::string>& arguments) {
    // The link names the running binary whatever the working directory or argv[0] was.
    std::vector<std::string> storage = {fs::read_symlink("/proc/self/exe").string()};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers refer into the strings of storage, which must not grow or change from here
    // until the exec.
    for (auto& argument : storage) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The argument array is complete before the fork, so the child only has to call execv or _exit
    // and allocates nothing. If the fork fails, the caller gets -1.
    const pid_t child = ::fork();
    if (child == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return child;
}

int waitForChild(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // This is the raw wait status, to be taken apart with WIFEXITED, WIFSIGNALED and the like, not
    // an exit code.
    return status;
}

}  // namespace orvane::testing

int main(int argc, char** argv) {
    // The helper roles are recognised by argument count and first argument, before GoogleTest sees
    // the command line.
    if (argc == 4 && std::string(argv[1]) == kIndexerProcessArgument) return runIndexerProcess(argv[2], argv[3]);
    if (argc == 5 && std::string(argv[1]) == kStrikerProcessArgument) {
        return runStrikerProcess(argv[2], argv[3], std::stoi(argv[4]));
    }
    auto reader = [](const std::string& path) {
        misbehave(path);
        return orvane::TextExtractor::extractDetailed(path);
    };
    // The transcriber does not go through misbehave, so of the reader's trigger names it obeys
    // just those tested here.
    auto transcriber = [](const std::string& path, const orvane::MediaTranscriber::Progress& onStage) {
        if (named(path, kHangingReaderName)) {
            if (onStage) onStage("Listening for ever…");
            std::this_thread::sleep_for(std::chrono::minutes(10));
        }
        if (named(path, kCrashingReaderName)) std::raise(SIGSEGV);
        if (named(path, kCutTranscriberName)) {
            // The outcome is made up without opening the recording.
            orvane::MediaTranscriber::Outcome cut;
            cut.error = orvane::MediaTranscriber::MediaError::ranOutOfTime;
            cut.failure = "Transcribing ran out of time before the end of the recording.";
            return cut;
        }
        if (named(path, kHeldReaderName)) {
            // The stage is reported before the wait, so a test can delete the ".hold" file in
            // answer to it.
            if (onStage) onStage(kHeldTranscriberStage);
            while (fs::exists(path + ".hold")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return orvane::MediaTranscriber().transcribe(path, onStage);
    };
    auto features = [](const std::string& path) {
        // The feature step has its own trigger names, so a file can pass the reader and fail only
        // here.
        if (named(path, kCrashingFeaturesName)) std::raise(SIGSEGV);
        if (named(path, kHangingFeaturesName)) {
            markHangStarted(path);
            std::this_thread::sleep_for(std::chrono::minutes(10));
        }
        return orvane::ImageFeatures::vector(path);
    };
    // A returned code means this process was started as a worker and is done; an empty result lets
    // the tests run.
    if (auto code = orvane::runExtractionWorkerIfAsked(argc, argv, reader, transcriber, features)) return *code;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
