// Index store throughput: stores files with chunk vectors, loads every vector in
// bulk into one contiguous array, and times each scope query and the sidebar
// counts.
//
//   store_bench [files] [chunks per file] [dimension]   (default 10000 10 512)

#include "base/key_value_store.h"
#include "base/log.h"
#include "store/index_store.h"
#include "store/index_store_chunks.h"
#include "store/index_store_files.h"
#include "store/index_store_scopes.h"
#include "store/vector_blob.h"

#include <sqlite3.h>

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

// Files are spread over these by the remainder of a number, so the same arguments give the same
// layout on every run.
constexpr int kFolders = 20;
constexpr int kTags = 25;
constexpr int kCairns = 50;

// Opens a second connection to the database while the store still holds its own. It must run after
// the files are written, because the tag and cairn links below are selected from existing file
// rows.
void arrangeOrganisation(const std::filesystem::path& dbPath) {
    sqlite3* db = nullptr;
    sqlite3_open(dbPath.c_str(), &db);
    // Waits up to 5 seconds for a lock held by the store's connection instead of failing at once.
    sqlite3_busy_timeout(db, 5000);
    // One transaction covers the whole script, so the rows are committed together rather than one
    // statement at a time.
    std::string sql = "BEGIN;";
    for (int t = 1; t <= kTags; ++t) sql += "INSERT INTO tags(id, name) VALUES(" + std::to_string(t) + ", 'tag" + std::to_string(t) + "');";
    for (int c = 1; c <= kCairns; ++c) {
        // Five top-level Cairns, each further one the child of Cairn (c - 1) / 5.
        const std::string parent = c <= 5 ? "NULL" : std::to_string(100 + (c - 1) / 5);
        // Ids start at 101. Cairn 6 gets parent 101, cairn 11 gets 102 and cairn 50 gets 109, so a
        // parent is inserted before its children. The subtree of 101 is itself, cairns 6 to 10
        // and, below those, 31 to 50: 26 in all.
        sql += "INSERT INTO cairns(id, name, parent_id) VALUES(" + std::to_string(c + 100) + ", 'c" + std::to_string(c) +
               "', " + parent + ");";
    }
    // A file whose id divides by 3 stays untagged, which gives the untagged scope about a third of
    // the files. Id 7 gets tag 8.
    sql += "INSERT INTO file_tags(file_id, tag_id) SELECT id, 1 + id % " + std::to_string(kTags) + " FROM files WHERE id % 3 != 0;";
    // Only even ids are filed, and an even id modulo 50 is even, so the links go to cairns 101,
    // 103 and so on up to 149. Odd ids stay outside every cairn.
    sql += "INSERT INTO cairn_files(cairn_id, file_id) SELECT 101 + id % " + std::to_string(kCairns) + ", id FROM files WHERE id % 2 = 0;";
    sql += "UPDATE files SET hidden = 1 WHERE id % 97 = 0;";
    sql += "COMMIT;";
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "arranging failed: %s\n", error ? error : "?");
        std::exit(1);
    }
    sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
    // Arguments are positional, so a dimension can be given only after the two counts.
    const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int chunksPerFile = argc > 2 ? std::atoi(argv[2]) : 10;
    const int dimension = argc > 3 ? std::atoi(argv[3]) : 512;
    setLogToStderr(false);

    // mkdtemp writes the chosen name over the X's, so this has to be a writable array, not a
    // pointer to a literal.
    char pattern[] = "/tmp/orvane-store-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::filesystem::path folder = pattern;
    // Declared outside the block so that it outlives the store that is given it.
    MemoryKeyValueStore settings;
    {
        IndexStore store(folder / "index.db", settings);

        // ---- Writes ----
        std::vector<ChunkInput> chunks(static_cast<std::size_t>(chunksPerFile));
        // The chunks are built once, before the clock starts, and reused for every file. Each
        // vector repeats one value: 0 for chunk 0, 0.75 for chunk 3.
        for (int c = 0; c < chunksPerFile; ++c) {
            chunks[static_cast<std::size_t>(c)].text = std::string(800, static_cast<char>('a' + c % 26));
            chunks[static_cast<std::size_t>(c)].vector.assign(static_cast<std::size_t>(dimension), 0.25f * static_cast<float>(c));
            chunks[static_cast<std::size_t>(c)].locator = c;
        }
        auto start = BenchClock::now();
        for (int f = 0; f < files; ++f) {
            // File 3 goes to folder3 and file 23 to folder3/sub, since 23 / 20 is odd. Each folder
            // thus has files directly in it and below it, which sets the folder and folderDirect
            // scopes apart.
            const std::string dir = "/bench/folder" + std::to_string(f % kFolders) + ((f / kFolders) % 2 ? "/sub" : "");
            const std::string name = "file" + std::to_string(f) + (f % 4 == 0 ? ".pdf" : ".txt");
            if (!store.filesFacet().replaceFile(0, dir + "/" + name, name, 1000.0 + f, 1000 + f * 100, 500, "Text",
                                   "content of file " + std::to_string(f), chunks)) {
                std::fprintf(stderr, "write failed at file %d\n", f);
                return 1;
            }
        }
        const double writeSeconds = secondsSince(start);
        // Converting before multiplying keeps a large product from overflowing int.
        const double chunkRows = static_cast<double>(files) * chunksPerFile;
        std::printf("write: %d files, %.0f chunk rows in %.2f s: %.0f files/s, %.0f chunk rows/s\n", files, chunkRows,
                    writeSeconds, files / writeSeconds, chunkRows / writeSeconds);

        // ---- Bulk vector load ----
        std::vector<float> matrix;
        // Both arrays get their full size before the clock starts, so growing them is not timed.
        // The defaults need 100,000 × 512 floats, about 205 MB.
        matrix.reserve(static_cast<std::size_t>(chunkRows) * static_cast<std::size_t>(dimension));
        std::vector<std::int64_t> chunkIds;
        chunkIds.reserve(static_cast<std::size_t>(chunkRows));
        start = BenchClock::now();
        // Both arrays grow in the same callback, so the position of an id in chunkIds is also the
        // position of its vector in matrix.
        store.chunksFacet().loadAllChunks([&](const ChunkVectorRow& row) {
            chunkIds.push_back(row.chunkId);
            appendFloatsFromBlob(row.vector, matrix);
        });
        const double loadSeconds = secondsSince(start);
        std::printf("load: %zu chunk vectors (%.1f MB) in %.2f s: %.0f rows/s, %.0f MB/s\n", chunkIds.size(),
                    static_cast<double>(matrix.size() * 4) / 1e6, loadSeconds, static_cast<double>(chunkIds.size()) / loadSeconds,
                    static_cast<double>(matrix.size() * 4) / 1e6 / loadSeconds);

        // ---- Scope queries ----
        arrangeOrganisation(folder / "index.db");
        // Id 1 is the one LibraryScope::smart(1) asks for below. Rule values are text, even the
        // number for the size rule.
        SmartFolder bigPdfs{1, "Big PDFs", {true, {SmartRule::make(), SmartRule::make()}}};
        bigPdfs.criteria.rules[0].field = SmartRule::Field::fileExtension;
        bigPdfs.criteria.rules[0].op = SmartRule::Op::equals;
        bigPdfs.criteria.rules[0].text = "pdf";
        bigPdfs.criteria.rules[1].field = SmartRule::Field::size;
        bigPdfs.criteria.rules[1].op = SmartRule::Op::greaterThan;
        bigPdfs.criteria.rules[1].text = "0.5";
        struct Scope {
            const char* label;
            LibraryScope scope;
            bool recursive;
        };
        const std::vector<Scope> scopes = {
            {"all", LibraryScope::all(), false},
            {"folder", LibraryScope::folder("/bench/folder3"), false},
            {"folderDirect", LibraryScope::folderDirect("/bench/folder3"), false},
            {"tag", LibraryScope::tag("tag7"), false},
            {"untagged", LibraryScope::untagged(), false},
            {"recentlyAdded", LibraryScope::recentlyAdded(), false},
            {"recentlyModified", LibraryScope::recentlyModified(), false},
            {"smart", LibraryScope::smart(1), false},
            {"cairn", LibraryScope::cairn(101), false},
            {"cairn subtree", LibraryScope::cairn(101), true},
            {"loose", LibraryScope::loose(), false},
            {"unfiled", LibraryScope::unfiled(), false},
        };
        std::printf("%-18s %8s %12s %12s\n", "scope", "files", "records ms", "ids ms");
        // The ids query runs second on the same scope, so it may find pages the records query has
        // already brought into the cache.
        for (const auto& s : scopes) {
            start = BenchClock::now();
            const auto records = store.scopesFacet().records(s.scope, bigPdfs.criteria, s.recursive);
            const double recordsMs = secondsSince(start) * 1000;
            start = BenchClock::now();
            const auto ids = store.scopesFacet().fileIdsInScope(s.scope, bigPdfs.criteria, s.recursive);
            const double idsMs = secondsSince(start) * 1000;
            std::printf("%-18s %8zu %12.2f %12.2f\n", s.label, records.size(), recordsMs, idsMs);
        }
        std::vector<std::int64_t> cairnIds;
        // These are the ids 101 to 150 that arrangeOrganisation inserted.
        for (int c = 1; c <= kCairns; ++c) cairnIds.push_back(100 + c);
        start = BenchClock::now();
        // The elapsed time is worked out as an argument of printf, before anything is printed, so
        // output is not counted.
        const auto counts = store.scopesFacet().sidebarCounts({bigPdfs}, cairnIds);
        std::printf("sidebar counts: total %d, untagged %d in %.2f ms\n", counts.total, counts.untagged,
                    secondsSince(start) * 1000);
        start = BenchClock::now();
        const int unfiled = store.scopesFacet().unfiledCount();
        std::printf("unfiled count: %d in %.2f ms\n", unfiled, secondsSince(start) * 1000);
    }
    // The block above has ended, so the store is already destroyed when its folder is deleted.
    std::filesystem::remove_all(folder);
    return 0;
}
