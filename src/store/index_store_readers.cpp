// The reader pool: read-only connections beside the list connection, so that one
// long list is read in parts at once, each part on its own connection and thread.
//
// The parts must read one and the same state of the file, or a write landing
// between them would give a list that never existed (a renamed file twice, or
// not at all). The library this links against has no snapshot interface, so
// the parts' read transactions are begun one after another, and a control
// connection that is never inside a transaction reads PRAGMA data_version just
// before the first begins and again once the last has begun. Outside a
// transaction each of its reads sees the latest commit, and the value changes
// whenever any other connection has committed in between: another process, or
// this store's own writing and checkpointing connections. An unchanged value
// means no commit landed while the transactions began, so all of them took the
// same snapshot; a changed one gives the parts up, and the list is read in one
// piece. The transactions are also begun on the store's queue, so that the
// store's own writes never make them give up.

#include "store/store_internal.h"

#include <exception>
#include <latch>
#include <thread>

namespace orvane {

namespace {

// One more connection than parts: the tags of the files are read beside them.
constexpr std::size_t kReaderConnections = kReadParts + 1;
// As long as the store's own connections wait for another process's lock.
constexpr int kReaderBusyTimeoutMilliseconds = 5000;
// Each connection's page cache (KiB): its share of the list index (about 110
// bytes a file) of a library of some 300,000 files, so that listing again reads
// it from memory until the next write makes every connection read it afresh.
constexpr int kReaderCacheKiB = 8192;

// The control connection's count of commits by other connections; none when
// it cannot be read.
std::optional<std::int64_t> dataVersion(sqlite3* control) {
    sqlite3_stmt* stmt = nullptr;
    std::optional<std::int64_t> version;
    if (sqlite3_prepare_v2(control, "PRAGMA data_version", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
        version = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
    return version;
}

// Opens a read-only connection on `path` that waits for other connections'
// locks as long as the store's own do; null when it cannot be opened (logged).
sqlite3* openReader(const std::filesystem::path& path) {
    sqlite3* handle = openSideConnection(path, SQLITE_OPEN_READONLY, "long lists are read in one piece");
    if (handle != nullptr) sqlite3_busy_timeout(handle, kReaderBusyTimeoutMilliseconds);
    return handle;
}

}  // namespace

void IndexStore::Impl::ReaderPoolDeleter::operator()(ReaderPool* pool) const { delete pool; }

IndexStore::Impl::ReaderPool* IndexStore::Impl::readerPool() {
    std::call_once(readersOpened_, [this] {
        readers_.reset(new ReaderPool);
        if (readOnly_ || !listQueue_) return;
        readers_->control = openReader(dbURL_);
        if (!readers_->control) return;
        for (std::size_t i = 0; i < kReaderConnections; ++i) {
            sqlite3* handle = openReader(dbURL_);
            if (!handle) {
                readers_.reset(new ReaderPool);
                return;
            }
            sqlite3_exec(handle, ("PRAGMA cache_size = -" + std::to_string(kReaderCacheKiB)).c_str(), nullptr,
                         nullptr, nullptr);
            readers_->connections.push_back(handle);
            if (i > 0) {
                readers_->workers.push_back(
                    std::make_unique<SerialQueue>(std::string(kBundleIdentifier) + ".store-reader"));
            }
        }
    });
    return readers_.get();
}

bool IndexStore::Impl::readInParts(std::span<const std::function<void()>> parts) {
    ReaderPool* pool = readerPool();
    std::unique_lock lock(pool->mutex, std::try_to_lock);
    if (!lock || parts.size() > pool->connections.size() || parts.empty()) return false;
    const auto end = [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) sqlite3_exec(pool->connections[i], "COMMIT", nullptr, nullptr, nullptr);
    };
    // The first read of a transaction fixes what it sees; every one is made
    // between two equal readings of the control connection (see the top of the file).
    const bool begun = onQueue([&] {
        const auto before = dataVersion(pool->control);
        if (!before) return false;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (sqlite3_exec(pool->connections[i], "BEGIN; SELECT 1 FROM files LIMIT 1", nullptr, nullptr, nullptr) !=
                SQLITE_OK) {
                end(i + 1);
                return false;
            }
            if (i == 0 && whilePartsBegin_) whilePartsBegin_();
        }
        if (dataVersion(pool->control) != before) {
            end(parts.size());
            return false;
        }
        return true;
    });
    if (!begun) return false;
    if (afterPartsBegun_) afterPartsBegun_();
    std::vector<std::exception_ptr> errors(parts.size());
    const auto run = [&](std::size_t i) {
        try {
            ListReading reading(pool->connections[i]);
            parts[i]();
        } catch (...) {
            errors[i] = std::current_exception();
        }
    };
    std::latch done(static_cast<std::ptrdiff_t>(parts.size() - 1));
    for (std::size_t i = 1; i < parts.size(); ++i) {
        pool->workers[i - 1]->async([&, i] {
            run(i);
            done.count_down();
        });
    }
    run(0);
    done.wait();
    end(parts.size());
    for (const auto& error : errors) {
        if (error) std::rethrow_exception(error);
    }
    return true;
}

}  // namespace orvane
