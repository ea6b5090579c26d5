// The portable index end to end: export of every chunk vector, the streaming
// write and read of "index.json", and the import into a second index that holds
// the same files. Prints each step's time, the file size and the peak memory.
//
//   portable_bench [files] [chunks per file] [dimension]   (default 10000 10 384)

#include "base/key_value_store.h"
#include "base/log.h"
#include "base/temporary_files.h"
#include "store/index_store.h"
#include "store/index_store_chunks.h"
#include "store/index_store_files.h"
#include "store/index_store_portable.h"
#include "store/index_store_test_support.h"
#include "store/portable_snapshots.h"

#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace orvane;

namespace {

using BenchClock = std::chrono::steady_clock;

double secondsSince(BenchClock::time_point start) {
    return std::chrono::duration<double>(BenchClock::now() - start).count();
}

// Linux gives ru_maxrss in KiB, so 524,288 becomes 512.0 MiB. It is a high-water mark for the
// whole process and never falls, so it also covers building the source index.
double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Gives each row of files a distinct fingerprint straight through SQL: the row id, a dash and 64
// hex digits from 32 random bytes. It opens a connection of its own while the caller's IndexStore
// is still open on the same database, so the busy timeout lets it wait up to 5 seconds for a lock.
void fingerprintAll(const std::filesystem::path& dbPath) {
    sqlite3* db = nullptr;
    sqlite3_open(dbPath.c_str(), &db);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, "UPDATE files SET fingerprint = id || '-' || hex(randomblob(32))", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
    // Arguments go by position: to set the dimension, both counts before it must be given too.
    const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int chunksPerFile = argc > 2 ? std::atoi(argv[2]) : 10;
    const int dimension = argc > 3 ? std::atoi(argv[3]) : 384;
    setLogToStderr(false);

    // Declared before both stores and so destroyed after them, on early returns too; their
    // databases lie under its path.
    const PrivateFolder scratch("orvane-portable-bench-");
    if (scratch.path().empty()) return 1;
    const std::filesystem::path folder = scratch.path();
    MemoryKeyValueStore settings;
    std::vector<std::string> fingerprints;
    {
        IndexStore source(folder / "a" / "index.db", settings);
        // All files share these chunks. Chunk 3, for example, is 800 times 'd' with every vector
        // component 0.03; the remainder by 26 keeps the letter within a to z.
        std::vector<ChunkInput> chunks(static_cast<std::size_t>(chunksPerFile));
        for (int c = 0; c < chunksPerFile; ++c) {
            chunks[static_cast<std::size_t>(c)].text = std::string(800, static_cast<char>('a' + c % 26));
            chunks[static_cast<std::size_t>(c)].vector.assign(static_cast<std::size_t>(dimension), 0.01f * static_cast<float>(c));
        }
        for (int f = 0; f < files; ++f) {
            source.filesFacet().replaceFile(0, "/bench/" + std::to_string(f) + ".txt", std::to_string(f) + ".txt", 1, 1, 1, "Text", "x",
                               chunks);
        }
        // Must follow the inserts, since the UPDATE reaches only rows that exist, and precede the
        // export, whose fingerprints are collected below.
        fingerprintAll(folder / "a" / "index.db");

        auto start = BenchClock::now();
        PortableIndex index = source.portableFacet().exportPortableIndex();
        std::printf("export     %8.2f s  %s\n", secondsSince(start), index.summary().c_str());
        // Kept outside this block because the target is seeded with them after the source and its
        // export are gone.
        for (const auto& file : index.files) fingerprints.push_back(file.fingerprint);

        start = BenchClock::now();
        const std::string path = (folder / "index.json").string();
        if (!index.writeFile(path)) return 1;
        std::printf("write      %8.2f s  %.1f MiB\n", secondsSince(start),
                    static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0));
    }

    auto start = BenchClock::now();
    std::string error;
    // The snapshot stays in memory until the end of main, so it counts towards the peak during the
    // import.
    auto read = PortableIndex::readFile((folder / "index.json").string(), &error);
    if (!read) {
        std::fprintf(stderr, "read failed: %s\n", error.c_str());
        return 1;
    }
    std::printf("read       %8.2f s\n", secondsSince(start));

    IndexStore target(folder / "b" / "index.db", settings);
    // Seeded before the clock restarts, so the import time leaves this out.
    IndexStoreTestSupport::seedFilesWithFingerprints(target, fingerprints);
    start = BenchClock::now();
    if (const StoreStatus imported = target.portableFacet().importPortableIndex(*read); !imported) {
        std::fprintf(stderr, "import failed: %s\n", imported.sentence().c_str());
        return 1;
    }
    // The count comes from the target's database, not the snapshot; by default the source held
    // 10,000 × 10 = 100,000 chunks to compare it with.
    std::printf("import     %8.2f s  %lld chunks\n", secondsSince(start), static_cast<long long>(target.chunksFacet().chunkRowCount()));
    std::printf("peak RSS   %8.1f MiB\n", peakMiB());
    return 0;
}
