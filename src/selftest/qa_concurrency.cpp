/*
 * Loads one store and one search engine from many detached threads, then judges what is left. The
 * caller writes the fixture, calls `start` once, polls `completed` while the workers run, and
 * calls `verify` after the deadline. `spawn` gives each thread its own share of a common `Shared`
 * block, which holds the finished-round counts and the file ids. The counts are guarded by a
 * mutex; the ids need none because they are filled before the first thread exists.
 */
#include "selftest/qa_concurrency.h"

#include "base/atomic_file.h"
#include "search/search_engine.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_chunks.h"
#include "store/index_store_favorites.h"
#include "store/index_store_org_history.h"
#include "store/index_store_scopes.h"
#include "store/index_store_stats.h"
#include "store/index_store_tags.h"
#include "store/organization_snapshot.h"

#include <pthread.h>

#include <algorithm>
#include <memory>
#include <random>

namespace orvane {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct QAConcurrency::Shared {
    mutable std::mutex lock;  // guards `completed` only
    Counts completed;
    std::vector<std::int64_t> ids;  // read once before the workers start, then only read
};

namespace {

constexpr std::size_t kScopeIds = 40;
constexpr std::size_t kCairnFiles = 10;
constexpr std::size_t kTaggedFiles = 8;
constexpr std::size_t kUntaggedFiles = 4;

// One generator per thread, so workers draw numbers without a lock. Each is seeded from the random
// device, so two soaks do not make the same choices.
thread_local std::mt19937_64 random{std::random_device{}()};

std::int64_t randomIn(std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(random);
}

// Takes the ids by value because shuffling must not disturb the list that the other workers are
// reading. The `min` keeps `resize` from padding a short list with zero ids: 6 ids with a count of
// 10 give 6.
std::vector<std::int64_t> shuffledHead(std::vector<std::int64_t> ids, std::size_t count) {
    std::shuffle(ids.begin(), ids.end(), random);
    ids.resize(std::min(ids.size(), count));
    return ids;
}

double secondsSince1970() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

const std::vector<std::string>& QAConcurrency::confirmations() {
    static const std::vector<std::string> lines = {
        "every path kept making progress under simultaneous load; the database was",
        "coherent afterwards and search still worked"};
    return lines;
}

// Two equal samples give false: "search=4" followed by "search=4" is no progress, while one risen
// count is enough for true. Names found only in `previous` are not looked at.
bool QAConcurrency::progressed(const Counts& previous, const Counts& current) {
    return std::any_of(current.begin(), current.end(), [&](const auto& entry) {
        const auto before = previous.find(entry.first);
        return entry.second > (before == previous.end() ? 0 : before->second);
    });
}

std::string QAConcurrency::workLine(const Counts& counts) {
    std::string out;
    for (const auto& [name, count] : counts) {
        if (!out.empty()) out += ' ';
        out += name + "=" + std::to_string(count);
    }
    return out;
}

std::string QAConcurrency::fixtureName(int i) { return "soak-" + std::to_string(i) + ".md"; }

std::string QAConcurrency::fixtureText(int i) {
    return "# Soak " + std::to_string(i) + "\n\nDeposit escrow reletting fee. Item " + std::to_string(i) + ".\n";
}

// Keeps the words "Deposit escrow" but drops "reletting fee", and carries the time so that
// successive rewrites of one file differ in content.
std::string QAConcurrency::editedText(int i, double now) {
    return "# Soak " + std::to_string(i) + " edited\n\nDeposit escrow. Edited " + std::to_string(now) + ".\n";
}

QAConcurrency::QAConcurrency(IndexStore& store, SearchEngine& engine, fs::path root)
    : store_(store), engine_(engine), root_(std::move(root)), shared_(std::make_shared<Shared>()) {}

QAConcurrency::~QAConcurrency() = default;

void QAConcurrency::writeFixture() const {
    for (int i = 0; i < kFixtureFiles; ++i) writeFileAtomically((root_ / fixtureName(i)).string(), fixtureText(i));
}

QAConcurrency::Counts QAConcurrency::completed() const {
    std::lock_guard hold(shared_->lock);
    return shared_->completed;
}

// Uses pthreads directly because `std::thread` offers no way to set the stack size. The thread is
// detached, so nobody has to join it, even when its body never returns.
void QAConcurrency::spawn(const std::string& name, std::function<void()> body, Clock::time_point deadline) {
    struct Start {
        std::string name;
        std::function<void()> body;
        Clock::time_point deadline;
        std::shared_ptr<Shared> shared;
    };
    // Allocated on the heap because the thread may read it after this call has returned. Its
    // `shared` member keeps the counts and ids alive for as long as the thread runs.
    auto* start = new Start{name, std::move(body), deadline, shared_};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kWorkerStackBytes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int failed = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            std::unique_ptr<Start> s(static_cast<Start*>(argument));
            // Linux refuses thread names longer than 15 characters plus the terminator, hence the
            // cut.
            pthread_setname_np(pthread_self(), s->name.substr(0, 15).c_str());
            // The deadline is read only between rounds, so a slow call runs past it. A round
            // counts once its body has returned, which is why a blocked worker's count stands
            // still.
            while (Clock::now() < s->deadline) {
                s->body();
                // Taken after the body, so no worker holds the lock during store or search work
                // and `completed` can still answer while others are stuck.
                std::lock_guard hold(s->shared->lock);
                ++s->shared->completed[s->name];
            }
            return nullptr;
        },
        start);
    pthread_attr_destroy(&attributes);
    // The thread never ran, so ownership stayed here. Such a worker has no entry in the counts at
    // all.
    if (failed) delete start;
}

void QAConcurrency::start(Clock::time_point deadline) {
    for (const auto& record : store_.scopesFacet().records(LibraryScope::all(), std::nullopt, false)) {
        if (record.id >= 0) shared_->ids.push_back(record.id);
    }
    // Locals let the lambdas refer to the store, the engine and the shared ids without capturing
    // `this`, which may be gone while workers still run.
    IndexStore& store = store_;
    SearchEngine& engine = engine_;
    const std::vector<std::int64_t>& ids = shared_->ids;
    const fs::path root = root_;
    spawn("search", [&engine] { engine.search("deposit escrow", 20); }, deadline);
    spawn("scoped-search", [&engine, &ids] {
        const auto chosen = shuffledHead(ids, kScopeIds);
        engine.search("reletting fee", 20, SearchEngine::FileIdSet(chosen.begin(), chosen.end()));
    }, deadline);
    spawn("retrieve", [&engine] { engine.retrieve("what is the deposit?", 12, 9000); }, deadline);
    spawn("digest-read", [&engine] { engine.digest("themes", 20, 4000); }, deadline);
    spawn("read-records", [&store] { store.scopesFacet().records(LibraryScope::all(), std::nullopt, false); }, deadline);
    spawn("health", [&store] { store.statsFacet().indexHealth(200); }, deadline);
    spawn("write-cairns", [&store, &ids] {
        const auto id = store.cairnsFacet().createCairn("soak-" + std::to_string(randomIn(0, 999'999)), std::nullopt);
        // A round without a new Cairn ends early but still counts as completed.
        if (!id) return;
        store.cairnsFacet().addFiles(shuffledHead(ids, kCairnFiles), *id).ignoreFailure();
        store.cairnsFacet().renameCairn(*id, "soak-renamed").ignoreFailure();
        store.cairnsFacet().deleteCairn(*id).ignoreFailure();
    }, deadline);
    // Only twenty tag names exist, so rounds soon meet tags that are already there. The files to
    // untag are drawn afresh and need not carry the tag.
    spawn("write-tags", [&store, &ids] {
        const std::string tag = "soak-tag-" + std::to_string(randomIn(0, 19));
        store.tagsFacet().createTag(tag).ignoreFailure();
        store.tagsFacet().addTag(tag, shuffledHead(ids, kTaggedFiles)).ignoreFailure();
        store.tagsFacet().removeTag(tag, shuffledHead(ids, kUntaggedFiles)).ignoreFailure();
    }, deadline);
    spawn("write-notes", [&store, &ids] {
        // With no ids the upper bound below would be -1, under the lower bound of 0, which the
        // distribution does not allow.
        if (ids.empty()) return;
        const auto id = ids[static_cast<std::size_t>(randomIn(0, static_cast<std::int64_t>(ids.size()) - 1))];
        store.favoritesFacet().setFileNote(id, "soak note " + std::to_string(randomIn(0, 999))).ignoreFailure();
    }, deadline);
    spawn("snapshot", [&store] { store.historyFacet().snapshotOrg(); }, deadline);
    // Copies the path, since `root_` goes away with the object.
    spawn("filesystem", [root] {
        const int d = static_cast<int>(randomIn(0, kFixtureFiles - 1));
        writeFileAtomically((root / fixtureName(d)).string(), editedText(d, secondsSince1970()));
    }, deadline);
}

void QAConcurrency::verify(const Finding& finding) const {
    for (const auto& problem : store_.statsFacet().organisingProblems()) finding("after the soak: " + problem);
    if (store_.integrityCheck() != "ok") finding("after the soak: integrity check says " + store_.integrityCheck());
    // "Deposit" stands in both the fixture text and the edited text, so a file rewritten during
    // the soak still holds the word.
    if (engine_.search("deposit", 5).empty()) finding("after the soak, an ordinary search returns nothing");
    // An index without vectors, or with a single width, passes; only a mixture is a finding.
    if (const auto widths = store_.chunksFacet().distinctVectorWidths(); widths > 1)
        finding("after the soak: " + std::to_string(widths) + " different vector widths in the index");
}

}  // namespace orvane
