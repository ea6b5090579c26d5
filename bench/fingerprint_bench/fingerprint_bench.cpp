// Content fingerprint throughput and memory: hashes one generated file and
// prints MiB/s and the growth of peak resident memory, which must stay near one
// 1 MiB block whatever the file's size.
//
//   fingerprint_bench [MiB]   (default 512)

#include "base/temporary_files.h"
#include "store/fingerprint.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Writes the file to a temporary path and closes it, then reads the clock and the resource usage
// on both sides of one Fingerprint::compute() call, so writing it is not timed. Having no path or
// no fingerprint ends with status 1. The file is removed before the result is checked, so a failed
// hash leaves none behind.
int main(int argc, char** argv) {
    const long mebibytes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 512;
    const std::filesystem::path path = orvane::temporaryFile("orvane-fingerprint-bench-", ".bin");
    if (path.empty()) {
        std::fprintf(stderr, "fingerprint_bench: no temporary file could be made\n");
        return 1;
    }
    {
        std::ofstream out(path, std::ios::binary);
        std::vector<char> block(1 << 20);
        for (long i = 0; i < mebibytes; ++i) {
            // One byte in each 4,096 is set; j is a multiple of 256, so that byte depends on i
            // alone: block 1 gets ones, block 256 equals block 0.
            for (std::size_t j = 0; j < block.size(); j += 4096) block[j] = static_cast<char>(i + j);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    // ru_maxrss is a high-water mark, so this reading already includes the block used for writing.
    rusage before {};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    const auto fingerprint = orvane::Fingerprint::compute(path);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage after {};
    getrusage(RUSAGE_SELF, &after);
    std::filesystem::remove(path);
    if (!fingerprint) {
        std::fprintf(stderr, "fingerprint failed\n");
        return 1;
    }
    std::printf("%ld MiB in %.3f s: %.1f MiB/s; peak resident memory grew %ld KiB\n%s\n", mebibytes, seconds,
                static_cast<double>(mebibytes) / seconds, after.ru_maxrss - before.ru_maxrss, fingerprint->c_str());
    return 0;
}
