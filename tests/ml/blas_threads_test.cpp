// OpenBLAS starts a thread a core as it loads, and each spins before it
// sleeps; the runtime keeps it serial and has it start none. Its own
// executable: every case counts the threads of a process in which nothing else
// has started any.
#include "ml/tensor.h"

#include <cblas.h>
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

// OpenBLAS's own count of the threads its server started, the caller's included.
extern "C" int blas_num_threads;

namespace orvane {
namespace {

std::size_t threadCount() {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return 0;
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(tasks);
    return count;
}

void largeProduct() {
    constexpr int n = 512;
    std::vector<float> a(n * n, 0.5f), b(n * n, 0.25f), c(n * n);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0f, a.data(), n, b.data(), n, 0.0f, c.data(),
                n);
    EXPECT_FLOAT_EQ(c[0], n * 0.125f);
}

TEST(BlasThreads, NoneRunAsTheProgramStartsNorAfterAProduct) {
    EXPECT_EQ(openblas_get_num_threads(), 1);
    // OpenBLAS's server counts itself among its threads: it never started any.
    EXPECT_EQ(blas_num_threads, 1);
    EXPECT_EQ(threadCount(), 1u);
    largeProduct();
    EXPECT_EQ(threadCount(), 1u);
}

TEST(BlasThreads, StartingTheWorkersStartsNoneOfOpenBlas) {
    const std::size_t before = threadCount();
    std::atomic<int> ran{0};
    parallelFor(64, [&](std::size_t) { ran.fetch_add(1); });
    EXPECT_EQ(ran.load(), 64);
    const std::size_t withWorkers = threadCount();
    // The pool's own workers, one a core beside the caller at most.
    EXPECT_LE(withWorkers - before, std::max(1u, std::thread::hardware_concurrency()) - 1);
    keepBlasSerial();
    largeProduct();
    EXPECT_EQ(threadCount(), withWorkers);
    EXPECT_EQ(openblas_get_num_threads(), 1);
}

}  // namespace
}  // namespace orvane
