/*
 * Keeps records in zones and tells a caller what changed since its last fetch, either in memory or
 * as files in a folder. In memory, one counter numbers every change, and the state handed out is
 * that counter as text; stores over one database share the counter, the records and the lock. The
 * folder has no counter, so its state lists each file with a stamp, and the next fetch compares
 * the folder with that list. Either way the caller keeps the state of one fetch and hands it back
 * unchanged to the next one for the same zone.
 */
#include "platform/cloud_record_store.h"

#include "base/atomic_file.h"
#include "base/folder_failure.h"
#include "base/uri.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <system_error>

namespace orvane {

// ---- In memory ----

struct InMemoryCloudRecordStore::Database {
    // Held by each call that reads or changes the faults or the records, since several stores may
    // use one database from different threads.
    std::mutex lock;
    Faults faults;
    std::size_t statusAnswers = 0;
    // Every change takes the next number; a fetch reports what came after its state's.
    std::uint64_t changeCount = 0;
    // A deleted record keeps its entry, with a new number, because a later fetch could not report
    // the deletion if the entry were erased.
    struct Entry {
        CloudRecord record;
        std::uint64_t changedAt = 0;
        bool deleted = false;
    };
    std::map<std::pair<std::string, std::string>, Entry> records;  // (zone, name)
};

// The header only declares Database, so its layout stays private to this file. Passing one result
// to two stores makes them act as two machines over the same records.
std::shared_ptr<InMemoryCloudRecordStore::Database> InMemoryCloudRecordStore::newDatabase() {
    return std::make_shared<Database>();
}

// The database must not be null: the calls below lock it without a check.
InMemoryCloudRecordStore::InMemoryCloudRecordStore(std::shared_ptr<Database> database)
    : database_(std::move(database)) {}

void InMemoryCloudRecordStore::setFaults(Database& database, Faults faults) {
    const std::lock_guard guard(database.lock);
    database.faults = std::move(faults);
    // Starts the new list of account statuses at its first answer, whatever was asked before.
    database.statusAnswers = 0;
}

// Built from the database's address, so stores over the same database give the same location and
// those over different live ones do not.
std::string InMemoryCloudRecordStore::location() const {
    return "memory:" + std::to_string(reinterpret_cast<std::uintptr_t>(database_.get()));
}

std::optional<CloudRecordStore::AccountStatus> InMemoryCloudRecordStore::accountStatus() {
    const std::lock_guard guard(database_->lock);
    const Faults& faults = database_->faults;
    if (faults.accountRequestFails) return std::nullopt;
    if (faults.accountStatuses.empty()) return AccountStatus::available;
    // The index stops at the last answer: with two statuses the calls use 0, 1, 1 and so on. The
    // empty list has returned above, so size() - 1 cannot wrap around.
    const std::size_t turn = std::min(database_->statusAnswers++, faults.accountStatuses.size() - 1);
    return faults.accountStatuses[turn];
}

std::optional<std::string> InMemoryCloudRecordStore::save(const std::vector<CloudRecord>& records) {
    const std::lock_guard guard(database_->lock);
    // Checked before the loop, so a save that is told to fail stores nothing.
    if (database_->faults.saveError) return database_->faults.saveError;
    for (const CloudRecord& record : records) {
        // Saving over a deleted record brings it back, as the whole entry is replaced. Each record
        // takes its own number, even when its content is the same as before, so the next fetch
        // reports it as modified.
        database_->records[{record.zone, record.name}] = {record, ++database_->changeCount, false};
    }
    return std::nullopt;
}

std::optional<std::string> InMemoryCloudRecordStore::remove(std::string_view zone,
                                                            const std::vector<std::string>& names) {
    const std::lock_guard guard(database_->lock);
    // The fault for saving covers removal too.
    if (database_->faults.saveError) return database_->faults.saveError;
    for (const std::string& name : names) {
        const auto found = database_->records.find({std::string(zone), name});
        // Unknown and already deleted names are passed over without taking a number, so a repeated
        // removal is not reported twice.
        if (found == database_->records.end() || found->second.deleted) continue;
        found->second.deleted = true;
        found->second.changedAt = ++database_->changeCount;
    }
    return std::nullopt;
}

std::optional<CloudRecordStore::Changes> InMemoryCloudRecordStore::fetchChanges(std::string_view zone,
                                                                                std::string_view state,
                                                                                std::string& error) {
    const std::lock_guard guard(database_->lock);
    if (database_->faults.fetchError) {
        error = *database_->faults.fetchError;
        return std::nullopt;
    }
    std::uint64_t since = 0;
    if (!state.empty()) {
        try {
            since = std::stoull(std::string(state));
        } catch (const std::exception&) {
            since = 0;  // a state we did not write: everything again
        }
    }
    Changes changes;
    // Example: saving A and B gives them numbers 1 and 2, and a fetch returns state "2". Removing
    // A then gives it number 3, so a fetch from "2" skips B, reports A as deleted and returns "3".
    for (const auto& [key, entry] : database_->records) {
        if (key.first != zone || entry.changedAt <= since) continue;
        if (entry.deleted) {
            // A caller starting from nothing never knew the record, so its deletion is left out.
            if (since > 0) changes.deleted.push_back(key.second);
        } else {
            changes.modified.push_back(entry.record);
        }
    }
    // The count spans all zones. Changes elsewhere raise it without hiding anything here, because
    // each entry is compared by its own number under the same lock.
    changes.state = std::to_string(database_->changeCount);
    return changes;
}

// ---- In a folder ----

namespace {

constexpr std::string_view kPayloadSuffix = ".payload";
constexpr std::string_view kAssetSuffix = ".asset";
// An asset this machine saves is copied into the folder; larger ones are refused.
constexpr std::size_t kMaxAssetBytes = std::size_t{64} << 20;

// FNV-1a: a digest that stays the same across processes, to tell a rewritten
// record from an unchanged one when its size and time are equal.
std::uint64_t contentDigest(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) {
        // The cast keeps the digest equal on every platform: where char is signed, a byte above
        // 127 would otherwise widen to a negative value and flip the upper bits as well.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// The Sync pane's button that tries the device records again.
constexpr std::string_view kRetry = "Try Again";

// "<file name>\t<stamp>" lines → map.
std::map<std::string, std::string> parseState(std::string_view state) {
    std::map<std::string, std::string> stamps;
    while (!state.empty()) {
        const auto end = state.find('\n');
        const auto line = state.substr(0, end);
        // A line without a tab is dropped, so a damaged state only makes its files look new. Of
        // two lines for one file the first counts, since emplace does not overwrite.
        if (const auto tab = line.find('\t'); tab != std::string_view::npos) {
            stamps.emplace(std::string(line.substr(0, tab)), std::string(line.substr(tab + 1)));
        }
        if (end == std::string_view::npos) break;
        state.remove_prefix(end + 1);
    }
    return stamps;
}

// What a file's name says about its record; the zone is the folder around it.
struct FileName {
    std::string type;
    std::string name;
    bool asset = false;
};

// Undoes the naming that save uses: "74.61.payload" is type "t", name "a", held inline. Anything
// else found in the folder gives no value, and callers skip it.
std::optional<FileName> parseFileName(const std::string& fileName) {
    FileName parsed;
    std::string_view rest = fileName;
    if (rest.ends_with(kPayloadSuffix)) {
        rest.remove_suffix(kPayloadSuffix.size());
    } else if (rest.ends_with(kAssetSuffix)) {
        rest.remove_suffix(kAssetSuffix.size());
        parsed.asset = true;
    } else {
        return std::nullopt;
    }
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    auto type = hexDecoded(rest.substr(0, dot));
    auto name = hexDecoded(rest.substr(dot + 1));
    // The same limits on the name as in save, so what save writes can be read back here.
    if (!type || !name || name->empty() || name->size() > FolderCloudRecordStore::kMaxNameBytes) return std::nullopt;
    parsed.type = std::move(*type);
    parsed.name = std::move(*name);
    return parsed;
}

}  // namespace

FolderCloudRecordStore::FolderCloudRecordStore(std::filesystem::path root, std::filesystem::path sharedFolder)
    : root_(std::move(root)), sharedFolder_(std::move(sharedFolder)) {}

std::string FolderCloudRecordStore::location() const { return root_.string(); }

std::optional<CloudRecordStore::AccountStatus> FolderCloudRecordStore::accountStatus() {
    // The folder the user chose stands for the account: gone (an unmounted
    // share, a deleted folder) is no account; present but not writable is
    // restricted.
    struct stat info {};
    if (::stat(sharedFolder_.c_str(), &info) != 0) {
        // Only a missing path means no account. Other errors, such as a parent folder that may not
        // be searched, leave the question open.
        if (errno == ENOENT || errno == ENOTDIR) return AccountStatus::noAccount;
        return AccountStatus::couldNotDetermine;
    }
    if (!S_ISDIR(info.st_mode)) return AccountStatus::noAccount;
    if (::access(sharedFolder_.c_str(), W_OK | X_OK) != 0) return AccountStatus::restricted;
    return AccountStatus::available;
}

// Records are written one by one and the first failure ends the call, so those before it stay
// saved. Saving the same list again is harmless, as each file is simply replaced.
std::optional<std::string> FolderCloudRecordStore::save(const std::vector<CloudRecord>& records) {
    for (const CloudRecord& record : records) {
        if (record.name.empty() || record.name.size() > kMaxNameBytes) return "a record name is empty or too long";
        const auto zone = root_ / hexEncoded(record.zone);
        std::error_code code;
        std::filesystem::create_directories(zone, code);
        if (code) return syncFolderFailure(code, zone, kRetry);
        const std::string stem = hexEncoded(record.type) + "." + hexEncoded(record.name);
        std::string content;
        // The payload wins when both forms are set. With neither set, the record becomes an empty
        // payload file.
        if (record.payload) {
            content = *record.payload;
        } else if (record.asset) {
            std::string readError;
            if (!readWholeFile(record.asset->string(), content, kMaxAssetBytes, &readError)) {
                return "could not read the asset of " + record.name + ": " + readError;
            }
        }
        const bool asAsset = !record.payload && record.asset;
        std::string writeError;
        std::error_code writeCode;
        const auto file = zone / (stem + std::string(asAsset ? kAssetSuffix : kPayloadSuffix));
        // The new file is written before the other form is removed, so an interruption between the
        // two leaves the record with content rather than without any.
        if (!writeSharedFileAtomically(file.string(), content, &writeError, &writeCode)) {
            return syncFolderFailure(writeCode, file, kRetry);
        }
        // The record has one content field: the other form goes.
        std::filesystem::remove(zone / (stem + std::string(asAsset ? kPayloadSuffix : kAssetSuffix)), code);
    }
    return std::nullopt;
}

std::optional<std::string> FolderCloudRecordStore::remove(std::string_view zone,
                                                          const std::vector<std::string>& names) {
    const auto folder = root_ / hexEncoded(zone);
    std::error_code code;
    // The names come without their types, so the files cannot be addressed directly: the folder is
    // scanned and each file whose decoded name matches goes, whatever its type or form. A zone
    // folder that does not exist ends the loop at once and counts as success.
    for (auto it = std::filesystem::directory_iterator(folder, code); !code && it != std::filesystem::directory_iterator();
         it.increment(code)) {
        const auto parsed = parseFileName(it->path().filename().string());
        if (!parsed || std::find(names.begin(), names.end(), parsed->name) == names.end()) continue;
        std::error_code removeCode;
        std::filesystem::remove(it->path(), removeCode);
        if (removeCode) return syncFolderFailure(removeCode, it->path(), kRetry);
    }
    return std::nullopt;
}

std::optional<CloudRecordStore::Changes> FolderCloudRecordStore::fetchChanges(std::string_view zone,
                                                                              std::string_view state,
                                                                              std::string& error) {
    const auto folder = root_ / hexEncoded(zone);
    const auto before = parseState(state);
    Changes changes;
    std::map<std::string, std::string> now;  // file name → stamp
    // Lets the deletion check below ask for a record by name, whichever file holds it now.
    std::map<std::string, std::string> namesNow;  // record name → file name
    std::error_code code;
    // A zone folder that does not exist is an empty zone and no failure; records listed in the
    // state then count as deleted. Only an error while checking ends the fetch.
    if (!std::filesystem::exists(folder, code)) {
        if (code) {
            error = syncFolderFailure(code, folder, kRetry);
            return std::nullopt;
        }
    } else {
        std::filesystem::directory_iterator it(folder, code);
        if (code) {
            error = syncFolderFailure(code, folder, kRetry);
            return std::nullopt;
        }
        std::size_t seen = 0;
        for (; !code && it != std::filesystem::directory_iterator() && seen < kMaxRecords; it.increment(code)) {
            const std::string fileName = it->path().filename().string();
            auto parsed = parseFileName(fileName);
            // Links and anything but a regular file are no record (a link could point anywhere).
            std::error_code typeCode;
            if (!parsed || !it->is_regular_file(typeCode) || it->is_symlink(typeCode)) continue;
            // Counted after the checks above, so foreign files and links do not use up the limit.
            ++seen;
            struct stat info {};
            if (::lstat(it->path().c_str(), &info) != 0) continue;
            CloudRecord record{std::string(zone), parsed->type, parsed->name, std::nullopt, std::nullopt};
            // Size and modification time, then for a payload its digest: 12 bytes written at
            // second 1700000000 and 5 nanoseconds start as "12:1700000000.5". An asset has no
            // digest because its content is not read here.
            std::string stamp = std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
                                std::to_string(info.st_mtim.tv_nsec);
            if (parsed->asset) {
                record.asset = it->path();
            } else {
                std::string bytes;
                if (!readWholeFile(it->path().string(), bytes, kMaxPayloadBytes)) continue;
                stamp += ":" + std::to_string(contentDigest(bytes));
                record.payload = std::move(bytes);
            }
            namesNow[parsed->name] = fileName;
            now[fileName] = stamp;
            const auto old = before.find(fileName);
            // A file missing from the state is new, and one with another stamp was rewritten; both
            // are reported as modified. With an empty state that is every record.
            if (old == before.end() || old->second != stamp) changes.modified.push_back(std::move(record));
        }
    }
    if (!state.empty()) {
        for (const auto& [fileName, stamp] : before) {
            // Example: the state lists "74.61.payload" and the folder now holds "74.61.asset". The
            // old file is gone, but name "a" is still in namesNow, so the record appears only as
            // modified.
            if (now.contains(fileName)) continue;
            const auto parsed = parseFileName(fileName);
            // A record that changed its content field is still there.
            if (parsed && !namesNow.contains(parsed->name)) changes.deleted.push_back(parsed->name);
        }
        std::sort(changes.deleted.begin(), changes.deleted.end());
        // Two files of one name, such as two types, may vanish together; the name is reported
        // once. unique drops only neighbours, hence the sort before it.
        changes.deleted.erase(std::unique(changes.deleted.begin(), changes.deleted.end()), changes.deleted.end());
    }
    // Lists all files present, not just the changed ones, because the next fetch has nothing else
    // to compare with. The map's order gives an unchanged folder the same state each time.
    for (const auto& [fileName, stamp] : now) changes.state += fileName + '\t' + stamp + '\n';
    return changes;
}

}  // namespace orvane
