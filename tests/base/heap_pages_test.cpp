#include "base/heap_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orvane {
namespace {

// The "VmFlags" line of the mapping of this process that holds `address`.
std::string flagsOfMappingAt(std::uintptr_t address) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t start = 0, end = 0;
        char dash = 0;
        std::istringstream fields(line);
        if (fields >> std::hex >> start >> dash >> end && dash == '-' && line.find(':') > line.find(' ')) {
            inside = address >= start && address < end;
            continue;
        }
        if (inside && line.starts_with("VmFlags:")) return line;
    }
    return {};
}

bool advisedForLargePages(std::uintptr_t address) {
    const std::string flags = flagsOfMappingAt(address);
    return flags.find(" hg") != std::string::npos;
}

bool writable(std::uintptr_t address) { return flagsOfMappingAt(address).find(" wr") != std::string::npos; }

bool strictOvercommit() {
    std::ifstream mode("/proc/sys/vm/overcommit_memory");
    int value = 0;
    return mode >> value && value == 2;
}

// A thread's arena (its own 64 MiB mapping, at first only partly usable) is
// advised whole, so that what it grows into later is backed by large pages
// too, and made usable whole, so that no large page is cut by its end.
TEST(HeapPages, AThreadsHeapIsAdvisedForLargePagesWholeReserveIncluded) {
    if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled")) {
        GTEST_SKIP() << "this kernel has no transparent large pages";
    }
    std::uintptr_t before = 0, after = 0, reserveEnd = 0;
    std::thread([&] {
        void* block = std::malloc(64);
        before = reinterpret_cast<std::uintptr_t>(block);
        HeapPages::adviseThreadHeap();
        after = reinterpret_cast<std::uintptr_t>(block);
        // The part of the arena it has not grown into yet: 32 MiB on from its start.
        reserveEnd = (before & ~((std::uintptr_t{64} << 20) - 1)) + (std::uintptr_t{32} << 20);
        EXPECT_TRUE(advisedForLargePages(before));
        EXPECT_TRUE(advisedForLargePages(reserveEnd));
        EXPECT_EQ(writable(reserveEnd), !strictOvercommit());
        // The allocator still grows the heap into it as before: 16 MiB in blocks
        // small enough to come from the heap, all within the arena.
        const std::uintptr_t arena = before & ~((std::uintptr_t{64} << 20) - 1);
        std::vector<void*> blocks;
        for (int i = 0; i < 256; ++i) {
            char* piece = static_cast<char*>(std::malloc(std::size_t{64} << 10));
            ASSERT_NE(piece, nullptr);
            piece[(std::size_t{64} << 10) - 1] = 1;
            const auto at = reinterpret_cast<std::uintptr_t>(piece);
            EXPECT_TRUE(at >= arena && at < arena + (std::uintptr_t{64} << 20)) << i;
            blocks.push_back(piece);
        }
        for (void* piece : blocks) std::free(piece);
        std::free(block);
    }).join();
    EXPECT_EQ(before, after);
}

}  // namespace
}  // namespace orvane
