#include "base/heap_pages.h"

#include "base/large_pages.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvane::HeapPages {

namespace {

// A step two large pages long, so a heap's growth always covers whole ones.
constexpr int kHeapStepBytes = 4 << 20;
// MADV_COLLAPSE, which older C library headers lack; an older kernel refuses it.
constexpr int kCollapse = 25;
// The allocator's upper bound for the size above which a block is mapped alone.
constexpr int kLargestHeapBlockBytes = 32 << 20;
// Freed memory a heap keeps at its top instead of handing it back to the system.
constexpr int kKeptHeapBytes = 32 << 20;

struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    char perms[5] = {};
    bool anonymous = false;  // no file behind it (the break area counts as one)
};

// One line of /proc/self/maps: "start-end perms offset dev inode [path]".
bool parseMapping(const char* line, Mapping& out) {
    int pathAt = 0;
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s %*s %*s %*s %n", &out.start, &out.end, out.perms,
                    &pathAt) != 3) {
        return false;
    }
    const char* path = line + pathAt;
    out.anonymous = *path == '\n' || *path == '\0' || std::strncmp(path, "[heap]", 6) == 0;
    return true;
}

// Whether the system refuses memory it has not got (overcommit mode 2): a
// mapping made writable is then charged in full at once.
bool strictOvercommit() {
    static const bool strict = [] {
        std::FILE* mode = std::fopen("/proc/sys/vm/overcommit_memory", "re");
        if (!mode) return false;
        const int first = std::fgetc(mode);
        std::fclose(mode);
        return first == '2';
    }();
    return strict;
}

}  // namespace

void tuneProcess() {
    ::mallopt(M_TOP_PAD, kHeapStepBytes);
    ::mallopt(M_MMAP_THRESHOLD, kLargestHeapBlockBytes);
    ::mallopt(M_TRIM_THRESHOLD, kKeptHeapBytes);
}

void adviseThreadHeap() {
    void* probe = std::malloc(1);
    if (!probe) return;
    const auto address = reinterpret_cast<std::uintptr_t>(probe);
    std::free(probe);
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps) return;
    char line[4352];  // a path of PATH_MAX and the fields before it
    Mapping heap;
    std::uintptr_t reservedEnd = 0;
    while (std::fgets(line, sizeof line, maps)) {
        Mapping mapping;
        if (!parseMapping(line, mapping)) continue;
        if (reservedEnd == 0) {
            if (address < mapping.start || address >= mapping.end) continue;
            if (!mapping.anonymous || std::strcmp(mapping.perms, "rw-p") != 0) break;
            heap = mapping;
            reservedEnd = mapping.end;
            continue;
        }
        // An arena's reserve follows its usable part, inaccessible until the arena grows into it.
        if (mapping.start != reservedEnd || !mapping.anonymous || std::strcmp(mapping.perms, "---p") != 0) break;
        reservedEnd = mapping.end;
    }
    std::fclose(maps);
    if (reservedEnd == 0) return;
    // The arena grows into its reserve a few megabytes at a time, and a large
    // page is only made for a fault where the whole 2 MiB lie in one usable
    // mapping: the one the heap's end cut through was filled in small pages, a
    // fault each. Usable at once, the reserve grows in large pages only;
    // nothing is charged for it until touched (unless overcommit is strict),
    // and the allocator's own change of protection as it grows alters nothing.
    if (reservedEnd > heap.end && !strictOvercommit()) {
        ::mprotect(reinterpret_cast<void*>(heap.end), reservedEnd - heap.end, PROT_READ | PROT_WRITE);
    }
    ::madvise(reinterpret_cast<void*>(heap.start), reservedEnd - heap.start, MADV_HUGEPAGE);
    // The large page the thread allocates from now holds the heap's own
    // bookkeeping, already in small pages: made one large page at once, it
    // spares a fault for each of its small pages touched later.
    const std::uintptr_t first = address & ~(kLargePageBytes - 1);
    if (first >= heap.start && first + kLargePageBytes <= heap.end) {
        ::madvise(reinterpret_cast<void*>(first), kLargePageBytes, kCollapse);
    }
}

}  // namespace orvane::HeapPages
