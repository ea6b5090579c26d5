#pragma once
// The concurrency soak: eleven worker threads drive every main road into the
// library at once (searches, scoped searches, retrieval, digests, record and
// health reads, Cairn, tag and note writes, organisation snapshots, files
// rewritten on disk), each as fast as it can until a deadline, while the
// application indexes a freshly added folder. A watchdog samples their
// progress every five seconds and reports a seizure when two samples in a row
// show none; afterwards the database must still be sound and an ordinary
// search must still find something.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class IndexStore;
class SearchEngine;

class QAConcurrency {
public:
    static constexpr std::string_view kVariable = "ORVANE_QA_CONCURRENCY";
    static constexpr std::string_view kSecondsVariable = "ORVANE_QA_SECONDS";
    static constexpr std::string_view kFixtureWord = "concurrency";
    static constexpr std::int64_t kDefaultSeconds = 120;
    static constexpr int kFixtureFiles = 300;
    static constexpr std::chrono::seconds kSampleEvery{5};
    static constexpr std::chrono::seconds kWindDown{3};
    // Each worker thread's stack.
    static constexpr std::size_t kWorkerStackBytes = 1'048'576;
    static constexpr std::string_view kSeizureFinding =
        "no worker made progress for 10s — the app appears to have seized";
    static constexpr std::string_view kTitle = "Orvane concurrency soak — ";
    static const std::vector<std::string>& confirmations();

    using Counts = std::map<std::string, std::int64_t>;
    // Some worker's count rose since `previous` (a worker new since then counts
    // when above 0).
    static bool progressed(const Counts& previous, const Counts& current);
    // "name=count" items in name order, joined by single spaces.
    static std::string workLine(const Counts& counts);
    static std::string fixtureName(int i);
    static std::string fixtureText(int i);
    static std::string editedText(int i, double now);

    // The store and engine outlive the workers, which are never joined: a
    // worker blocked in a call keeps only its own thread.
    QAConcurrency(IndexStore& store, SearchEngine& engine, std::filesystem::path root);
    ~QAConcurrency();
    QAConcurrency(const QAConcurrency&) = delete;
    QAConcurrency& operator=(const QAConcurrency&) = delete;

    // Writes the 300 fixture files, each atomically; failures are ignored.
    void writeFixture() const;
    // Reads the id list, then starts the eleven workers, which loop until `deadline`.
    void start(std::chrono::steady_clock::time_point deadline);
    Counts completed() const;

    using Finding = std::function<void(std::string sentence)>;
    // The checks after the soak.
    void verify(const Finding& finding) const;

private:
    struct Shared;
    void spawn(const std::string& name, std::function<void()> body, std::chrono::steady_clock::time_point deadline);

    IndexStore& store_;
    SearchEngine& engine_;
    std::filesystem::path root_;
    // What the workers share; kept alive by them past this object's end.
    std::shared_ptr<Shared> shared_;
};

}  // namespace orvane
