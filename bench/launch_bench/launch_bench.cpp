// launch_bench --index-dir DIR [--chunks N] [--dimension D]
// Launches the application state on the index in DIR (made first, with N
// chunks of random D-wide vectors, when it holds fewer) and prints one JSON
// line: the time of the launch's main-thread part (creating the state and
// start(), what stands between the process and a window that can show), the
// time until every stored vector is in memory, and the load's rate in MB/s of
// stored vectors. Indexing passes are held, so the load is measured alone.

#include "app/app_state.h"
#include "base/log.h"
#include "base/manual_executor.h"
#include "indexing/extraction_worker.h"
#include "search/vector_index.h"
#include "store/index_store.h"
#include "store/index_store_chunks.h"
#include "store/index_store_files.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

using namespace orvane;
namespace fs = std::filesystem;

namespace {

// The options are parsed, then generate() tops up index.db through a store of its own, which
// closes before AppState is built on the same folder. The clock is read before the state is made,
// after start() and once indexLoaded is true; the JSON line comes from those three times and the
// loaded vector index. This thread stands in for the application's main thread: jobs given to the
// ManualExecutor run when the wait loop calls runUntilIdle().
constexpr int kChunksPerFile = 50;

int usage(const char* program) {
    std::fprintf(stderr, "usage: %s --index-dir DIR [--chunks N] [--dimension D]\n", program);
    return 2;
}

// Adds only what is missing: an index that already holds enough chunks is left as it is, whatever
// the width of its vectors. The fixed seed makes a library built from empty repeatable.
void generate(const fs::path& database, std::int64_t chunks, int dimension, KeyValueStore& settings) {
    IndexStore store(database, settings);
    std::mt19937 random(42);
    std::normal_distribution<float> normal;
    // The count goes up in the inner loop, so the last file may be short: 120 chunks from empty
    // make files of 50, 50 and 20.
    for (std::int64_t have = store.chunksFacet().chunkRowCount(), file = 0; have < chunks; ++file) {
        std::vector<ChunkInput> inputs;
        for (int i = 0; i < kChunksPerFile && have < chunks; ++i, ++have) {
            std::vector<float> vector(static_cast<std::size_t>(dimension));
            float norm = 0;
            for (auto& x : vector) {
                x = normal(random);
                norm += x * x;
            }
            // Scales the vector to length 1; norm holds the sum of squares, so (3, 4) gives 25 and
            // becomes (0.6, 0.8).
            for (auto& x : vector) x /= std::sqrt(norm);
            inputs.push_back({"chunk " + std::to_string(have), std::move(vector), std::nullopt});
        }
        // The running count keeps paths apart between runs: file numbers start at 0 again, but a
        // first file ending at chunk 50 is file0-50 and one added later to reach 150 is file0-150.
        const auto path = "/bench/file" + std::to_string(file) + "-" + std::to_string(have) + ".txt";
        store.filesFacet().replaceFile(0, path, fs::path(path).filename().string(), 1, 1, 1, "Text", "text", inputs);
    }
}

double millisecondsBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
    // Must stay ahead of the option loop, which answers any argument it does not know with the
    // usage text.
    if (auto code = runExtractionWorkerIfAsked(argc, argv)) return *code;
    std::string indexDir;
    std::int64_t chunks = 100'000;
    int dimension = 384;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--index-dir" && i + 1 < argc) {
            indexDir = argv[++i];
        } else if (arg == "--chunks" && i + 1 < argc) {
            chunks = std::atoll(argv[++i]);
        } else if (arg == "--dimension" && i + 1 < argc) {
            dimension = std::atoi(argv[++i]);
        } else {
            return usage(argv[0]);
        }
    }
    // Zero chunks is allowed and measures the index as it stands; a width that is not a number
    // reads as 0 and is refused.
    if (indexDir.empty() || chunks < 0 || dimension <= 0) return usage(argv[0]);
    setLogToStderr(false);
    ::setenv("ORVANE_QA_HOLD_INDEXER", "1", 1);

    try {
        MemoryKeyValueStore settings;
        generate(fs::path(indexDir) / "index.db", chunks, dimension, settings);

        ManualExecutor main;
        AppEnvironment environment;
        environment.applicationFolder = fs::path(indexDir) / "app";
        environment.qaIndexDirectory = fs::path(indexDir);
        environment.loginItem = LoginItem(fs::path(indexDir) / "autostart.desktop", "launch_bench");
        environment.mediaToolPresent = [] { return false; };

        const auto begin = std::chrono::steady_clock::now();
        // Declared after settings and main, which it is given, so it is destroyed before them.
        AppState state(settings, main, environment);
        state.start();
        const auto shown = std::chrono::steady_clock::now();
        while (!state.indexLoaded.get()) {
            main.runUntilIdle();
            // Checked again because the jobs just run may have ended the wait; the sleep would add
            // up to a millisecond or more to the load time.
            if (!state.indexLoaded.get()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const auto loaded = std::chrono::steady_clock::now();

        const auto rows = state.vectorIndex().rowCount();
        // Four bytes per float, from the rows really loaded and not the number asked for: 100,000
        // rows of 384 make 153.6 MB.
        const double megabytes = static_cast<double>(rows) * state.vectorIndex().dimension() * 4 / 1e6;
        // Counted from the end of start(), so loading done before it returned falls under
        // main_thread_ms instead.
        const double loadSeconds = millisecondsBetween(shown, loaded) / 1000;
        nlohmann::json line = {
            {"chunks", rows},
            {"dimension", state.vectorIndex().dimension()},
            {"vector_mb", megabytes},
            {"main_thread_ms", millisecondsBetween(begin, shown)},
            {"until_loaded_ms", millisecondsBetween(begin, loaded)},
            {"load_ms", loadSeconds * 1000},
            {"load_mb_per_s", loadSeconds > 0 ? megabytes / loadSeconds : 0.0},
        };
        std::printf("%s\n", line.dump().c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "launch_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
