#pragma once
// CloudRecordStore: the user's private database of small records shared by
// all of the user's machines, each record named within a zone and carrying
// its content either inline ("payload") or as a file ("asset").
//
// Two back ends: an in-memory one whose database several stores can share
// (tests, two machines in one process), and a folder-backed one that keeps
// every record as a file in a folder that another program keeps equal between
// the machines (the shared sync folder). With neither configured there is no
// back end at all, and the caller reports the service as unavailable.
//
// Every call is synchronous and may block on the disk; callers keep them off
// the main thread. What another machine wrote is hostile: the folder store
// caps what it reads and never uses a record's name as a file name raw.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct CloudRecord {
    std::string zone;
    std::string type;
    std::string name;
    // Exactly one is set by writers; readers take "payload" first.
    std::optional<std::string> payload;
    // A local file holding the content.
    std::optional<std::filesystem::path> asset;
    bool operator==(const CloudRecord&) const = default;
};

class CloudRecordStore {
public:
    // The account's state, numbered as the record service numbers it.
    enum class AccountStatus : int {
        couldNotDetermine = 0,
        available = 1,
        restricted = 2,
        noAccount = 3,
        temporarilyUnavailable = 4,
    };
    struct Changes {
        std::vector<CloudRecord> modified;
        std::vector<std::string> deleted;  // names of records that are gone
        // Handed to the next fetch, which then reports only what changed since.
        std::string state;
    };

    virtual ~CloudRecordStore() = default;

    // Where the records live, for the log and to tell one store from another.
    virtual std::string location() const = 0;
    // Absent when the question could not be asked.
    virtual std::optional<AccountStatus> accountStatus() = 0;
    // Saves each record, replacing one of the same zone and name. The error's
    // description, or absent on success.
    virtual std::optional<std::string> save(const std::vector<CloudRecord>& records) = 0;
    virtual std::optional<std::string> remove(std::string_view zone, const std::vector<std::string>& names) = 0;
    // The zone's records modified and deleted since `state` (empty: every
    // record, no deletions). Absent, with the reason in `error`, on failure.
    virtual std::optional<Changes> fetchChanges(std::string_view zone, std::string_view state,
                                                std::string& error) = 0;
};

// Records in memory. Stores made over one Database see each other's records.
class InMemoryCloudRecordStore : public CloudRecordStore {
public:
    struct Database;
    // Faults a test asks for; each applies to the calls after it is set.
    struct Faults {
        std::vector<AccountStatus> accountStatuses;  // answered in turn, the last one repeated
        bool accountRequestFails = false;
        std::optional<std::string> saveError;
        std::optional<std::string> fetchError;
    };

    explicit InMemoryCloudRecordStore(std::shared_ptr<Database> database = newDatabase());
    static std::shared_ptr<Database> newDatabase();
    // Changes the faults of every store over the database.
    static void setFaults(Database& database, Faults faults);

    std::string location() const override;
    std::optional<AccountStatus> accountStatus() override;
    std::optional<std::string> save(const std::vector<CloudRecord>& records) override;
    std::optional<std::string> remove(std::string_view zone, const std::vector<std::string>& names) override;
    std::optional<Changes> fetchChanges(std::string_view zone, std::string_view state, std::string& error) override;

private:
    std::shared_ptr<Database> database_;
};

// Records as files: <root>/<zone>/<type>.<name>.payload or .asset, each part
// hex-encoded, the file's bytes the record's content. A payload file is read
// whole (capped); an asset is handed over as the path of its file.
class FolderCloudRecordStore : public CloudRecordStore {
public:
    // A payload file is capped at this many bytes, and a zone is read only
    // this many records far: a fetch holds at most their product (128 MiB) in
    // memory, however many files another machine plants. Device records are a
    // few hundred bytes; large content travels as assets, which are not read.
    static constexpr std::size_t kMaxPayloadBytes = std::size_t{64} << 10;
    static constexpr std::size_t kMaxRecords = 2'000;
    // Longer names are no record's: the file is passed by.
    static constexpr std::size_t kMaxNameBytes = 512;

    // `root` is where the records live; `sharedFolder` the folder the user
    // chose, whose presence and permissions stand for the account's state.
    FolderCloudRecordStore(std::filesystem::path root, std::filesystem::path sharedFolder);

    std::string location() const override;
    std::optional<AccountStatus> accountStatus() override;
    std::optional<std::string> save(const std::vector<CloudRecord>& records) override;
    std::optional<std::string> remove(std::string_view zone, const std::vector<std::string>& names) override;
    std::optional<Changes> fetchChanges(std::string_view zone, std::string_view state, std::string& error) override;

private:
    std::filesystem::path root_;
    std::filesystem::path sharedFolder_;
};

}  // namespace orvane
