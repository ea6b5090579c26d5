// index_folder --index-dir DIR [--set KEY=VALUE]... FOLDER...
// Imports each folder into the index in DIR, runs indexing passes until the
// indexer is idle and prints one JSON line: files, chunks, seconds, files and
// chunks per second, processor seconds (all of them, and those in the kernel,
// the reader processes' included), peak resident memory and the count of each
// skip reason. It embeds with the application's built-in embedder, which
// knows what English words mean from the word vectors the build made
// (ORVANE_WORD_VECTORS=BUILD/src/word-vectors.bin; without it, words alone).
// When the index cannot take what it is given (a full disk, files the store
// refused) it says so on standard error and exits with status 1.

#include "base/heap_pages.h"
#include "base/log.h"
#include "base/manual_executor.h"
#include "indexing/extraction_worker.h"
#include "indexing/folder_importer.h"
#include "indexing/indexer.h"
#include "indexing/store_failure.h"
#include "search/nl_embedder.h"
#include "search/vector_index.h"
#include "store/index_store.h"
#include "store/index_store_chunks.h"
#include "store/index_store_files.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

using namespace orvane;
namespace fs = std::filesystem;

namespace {

int usage(const char* program) {
    std::fprintf(stderr, "usage: %s --index-dir DIR [--set KEY=VALUE]... FOLDER...\n", program);
    return 2;
}

// "true"/"false" become Booleans, whole numbers integers, anything else text.
KeyValue parseValue(const std::string& text) {
    if (text == "true") return true;
    if (text == "false") return false;
    char* end = nullptr;
    const long long number = std::strtoll(text.c_str(), &end, 10);
    if (!text.empty() && end && *end == '\0') return static_cast<std::int64_t>(number);
    return text;
}

int refused(const std::string& sentence) {
    std::fprintf(stderr, "index_folder: %s\n", sentence.c_str());
    return 1;
}

double toSeconds(const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }

// Processor seconds of this process and its reaped children: user and kernel, and kernel alone.
std::pair<double, double> processorSeconds() {
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    const double sys = toSeconds(self.ru_stime) + toSeconds(children.ru_stime);
    return {toSeconds(self.ru_utime) + toSeconds(children.ru_utime) + sys, sys};
}

double peakResidentMB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    // ru_maxrss is in kilobytes; the readers run in worker processes.
    return static_cast<double>(std::max(usage.ru_maxrss, children.ru_maxrss)) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (auto code = runExtractionWorkerIfAsked(argc, argv)) return *code;
    // As the application's main() does.
    HeapPages::tuneProcess();
    std::string indexDir;
    std::vector<std::pair<std::string, std::string>> sets;
    std::vector<std::string> folders;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--index-dir" && i + 1 < argc) {
            indexDir = argv[++i];
        } else if (arg == "--set" && i + 1 < argc) {
            const std::string pair = argv[++i];
            const auto equals = pair.find('=');
            if (equals == std::string::npos || equals == 0) return usage(argv[0]);
            sets.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
        } else if (arg.starts_with("--")) {
            return usage(argv[0]);
        } else {
            folders.push_back(arg);
        }
    }
    if (indexDir.empty() || folders.empty()) return usage(argv[0]);
    setLogToStderr(false);

    MemoryKeyValueStore settings;
    for (const auto& [key, value] : sets) settings.setValue(key, parseValue(value));
    try {
        IndexStore store(fs::path(indexDir) / "index.db", settings);
        // A disk too full for the schema itself.
        if (store.diskFull()) return refused(kIndexDiskFullSentence);
        VectorIndex index;
        // The application's embedder: with the word vectors when it is given them.
        ActiveEmbedder active(NLEmbedder::english());
        ManualExecutor main;
        Indexer::Options options;
        options.appFolder = indexDir;
        std::optional<Indexer> running;
        Indexer& indexer = running.emplace(store, index, active, settings, main, options);
        int passes = 0;
        indexer.onPassFinished = [&](bool) { ++passes; };

        const auto started = std::chrono::steady_clock::now();
        FolderImporter importer(store, index);
        for (const auto& folder : folders) {
            const auto imported = importer.importFolder(fs::absolute(folder).lexically_normal().string());
            if (imported.failure) return refused(*imported.failure);
        }
        indexer.requestRun();
        // Passes owe each other follow-ups (fingerprint back-fill, requests
        // folded in); run until one ends with none owed.
        while (passes == 0 || indexer.isRunning()) {
            main.runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        main.runUntilIdle();
        if (const auto waiting = indexer.waitingReason()) return refused(*waiting);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // Ends the reader processes, so their processor time is counted.
        running.reset();
        const auto [cpuSeconds, sysSeconds] = processorSeconds();

        const auto files = store.filesFacet().looseFiles();
        std::map<std::string, int> reasons;
        for (const auto& file : files) {
            if (auto reason = store.filesFacet().extractionState(file.id).skipReason) ++reasons[*reason];
        }
        const auto chunks = store.chunksFacet().chunkRowCount();
        nlohmann::json line = {
            {"files", files.size()},
            {"chunks", chunks},
            {"seconds", seconds},
            {"files_per_second", seconds > 0 ? static_cast<double>(files.size()) / seconds : 0.0},
            {"chunks_per_second", seconds > 0 ? static_cast<double>(chunks) / seconds : 0.0},
            {"cpu_seconds", cpuSeconds},
            {"sys_seconds", sysSeconds},
            {"peak_rss_mb", peakResidentMB()},
            {"passes", passes},
            {"skip_reasons", reasons},
        };
        std::printf("%s\n", line.dump().c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "index_folder: %s\n", error.what());
        return 1;
    }
    return 0;
}
