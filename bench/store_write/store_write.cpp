// store_write --index-dir DIR FOLDER
// The store's side of an indexing pass, alone: every regular file under FOLDER
// is first added as an unread row, as an import adds it, then stored with its
// text cut into 900-character chunks with 512-float vectors, 16 files a call as
// the pass's writer stores them, and finally marked checked. The text is read
// and cut before the clock starts, so the figures are the store's own. Prints
// one JSON line: files, chunks, the seconds of each phase, files per second of
// the text writes, processor seconds (all, and in the kernel) and the size of
// the database and its log at the end.

#include "base/key_value_store.h"
#include "base/log.h"
#include "store/index_store.h"
#include "store/index_store_files.h"
#include "store/index_store_reading.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>

using namespace orvane;
namespace fs = std::filesystem;

namespace {

// As the pass: files a store call, characters a chunk, floats a vector.
constexpr std::size_t kFilesPerWrite = 16;
constexpr std::size_t kChunkChars = 900;
constexpr std::size_t kDimension = 512;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::pair<double, double> processorSeconds() {
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return {seconds(self.ru_utime) + seconds(self.ru_stime), seconds(self.ru_stime)};
}

std::uintmax_t sizeOr0(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : size;
}

// Stores the writes `kFilesPerWrite` at a time; false when one was refused.
bool storeAll(IndexStore& store, std::vector<FileWrite>& writes) {
    for (std::size_t start = 0; start < writes.size(); start += kFilesPerWrite) {
        const auto end = std::min(writes.size(), start + kFilesPerWrite);
        std::vector<FileWrite> batch(std::make_move_iterator(writes.begin() + start),
                                                 std::make_move_iterator(writes.begin() + end));
        for (const auto& stored : store.filesFacet().replaceFiles(batch)) {
            if (!stored) return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || std::string(argv[1]) != "--index-dir") {
        std::fprintf(stderr, "usage: %s --index-dir DIR FOLDER\n", argv[0]);
        return 2;
    }
    setLogToStderr(false);
    const fs::path indexDir = argv[2];
    std::vector<FileWrite> imports, reads;
    std::size_t chunkCount = 0;
    for (const auto& entry : fs::recursive_directory_iterator(argv[3])) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        FileWrite write;
        write.path = entry.path().string();
        write.name = entry.path().filename().string();
        write.size = static_cast<std::int64_t>(text.size());
        write.ctime = 1.7e9;
        write.kind = "Plain Text Document";
        write.bookmark = Bytes(120, 7);
        imports.push_back(write);
        write.bookmark.reset();
        write.mtime = 1.7e9;
        for (std::size_t at = 0; at < text.size(); at += kChunkChars) {
            std::vector<float> vector(kDimension, static_cast<float>(chunkCount % 97) / 97.0f);
            write.chunks.push_back({text.substr(at, kChunkChars), std::move(vector), std::nullopt});
            ++chunkCount;
        }
        write.content = std::move(text);
        write.fingerprint = std::to_string(write.size) + "-" + std::to_string(reads.size());
        reads.push_back(std::move(write));
    }
    const std::size_t files = reads.size();

    MemoryKeyValueStore settings;
    fs::remove_all(indexDir);
    const auto [cpuBefore, sysBefore] = processorSeconds();
    double importSeconds = 0, writeSeconds = 0, checkSeconds = 0;
    {
        IndexStore store(indexDir / "index.db", settings);
        auto start = std::chrono::steady_clock::now();
        if (!storeAll(store, imports)) return std::fprintf(stderr, "store_write: an import was refused\n"), 1;
        importSeconds = secondsSince(start);
        start = std::chrono::steady_clock::now();
        if (!storeAll(store, reads)) return std::fprintf(stderr, "store_write: a file was refused\n"), 1;
        writeSeconds = secondsSince(start);
        start = std::chrono::steady_clock::now();
        std::vector<std::int64_t> ids;
        for (const auto& file : store.filesFacet().looseFiles()) ids.push_back(file.id);
        store.readingFacet().markFilesChecked(ids, 1.7e9).ignoreFailure();
        checkSeconds = secondsSince(start);
        store.emptyLog();
        const auto [cpuAfter, sysAfter] = processorSeconds();
        nlohmann::json line = {
            {"files", files},
            {"chunks", chunkCount},
            {"import_seconds", importSeconds},
            {"write_seconds", writeSeconds},
            {"check_seconds", checkSeconds},
            {"files_per_second", writeSeconds > 0 ? static_cast<double>(files) / writeSeconds : 0.0},
            {"cpu_seconds", cpuAfter - cpuBefore},
            {"sys_seconds", sysAfter - sysBefore},
            {"db_mb", static_cast<double>(sizeOr0(indexDir / "index.db")) / 1e6},
            {"wal_mb", static_cast<double>(sizeOr0(indexDir / "index.db-wal")) / 1e6},
        };
        std::printf("%s\n", line.dump().c_str());
    }
    return 0;
}
