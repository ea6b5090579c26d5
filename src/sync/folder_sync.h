#pragma once
// FolderSync: keeps this machine's organisation and search index in step with
// the user's other machines through a folder that another program (a sync
// service, a network share) keeps equal on all of them. The folder's contract
// is sync/sync_files.h.
//
// All its work runs on its own serial queue. A pass exports this machine's
// organisation; when that, or the index after an index change, differs from
// what was last published, it publishes first, so a change made here always
// reaches the folder before another machine's older snapshot is merged. It
// then reads the other machines' folders and, when one of them changed, merges
// their organisations with this one's under the tombstones (mergeOrg), and
// imports what differs: the organisation when the merge changed it, an index
// snapshot when its file changed. Files are written only when their bytes
// change, so two idle machines come to rest and write nothing.
//
// Nothing runs until start() (a pass now, then every 10 s) or syncNow() (one
// pass). Every pass first checks the settings: folder sync chosen
// ("syncLibraryViaFolder") and a folder ("syncLibraryFolderPath").

#include "base/executor.h"
#include "base/key_value_store.h"
#include "base/settings_keys.h"
#include "store/portable_snapshots.h"
#include "sync/sync_files.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane {

class IndexStore;
class SyncStatusModel;

class FolderSync {
public:
    // When "org.json" last got new content, kept across launches. The method's
    // switch and the folder are Settings::syncViaFolder and Settings::syncFolderPath.
    static constexpr std::string_view kOrgPublishedAtKey = Settings::syncOrgPublishedAt.key;

    static constexpr std::chrono::seconds kPassInterval{10};
    // Failure sentences are cut to this many bytes for the status: enough
    // that a sentence naming a path is never cut inside it.
    static constexpr std::size_t kStatusMessageLimit = 4096;
    // A merge that would take away more than this share of the Cairns this
    // machine has (with at least kMassRemovalMinimum of them) waits for the
    // user to confirm it with "Sync Now".
    static constexpr double kMassRemovalShare = 0.5;
    static constexpr std::size_t kMassRemovalMinimum = 6;
    // Another machine's clock may run ahead: a time it wrote (of a snapshot, a
    // change, a deletion) later than this past now is taken as this.
    static constexpr double kClockSkewAllowance = 24 * 3600;
    // Times beyond this (the year 5138) are taken as this, so that a time
    // that follows one is still a finite number.
    static constexpr double kLatestCredibleTime = 1e11;
    // The local store of change times is read up to this size.
    static constexpr std::size_t kMaxChangesBytes = std::size_t{256} << 20;

    struct Identity {
        std::string deviceId;  // this machine's folder, Device::id
        std::string name;      // shown on the other machines
        std::string icon;      // Device::symbol
    };
    // What this computer takes from one other computer's folder; more is
    // passed by with a failure that names that computer. Tests set small ones.
    struct Limits {
        std::size_t orgBytes = std::size_t{64} << 20;
        std::size_t catalogBytes = std::size_t{128} << 20;
        std::size_t tombstoneBytes = std::size_t{64} << 20;
        std::size_t remoteFiles = 250'000;        // files one catalogue may list
        std::size_t orgObjects = 100'000;         // Cairns, tags, smart folders and favourites
        std::size_t orgRelations = 2'000'000;     // memberships, file tags and display names
        std::size_t tombstonesPerPass = 100'000;  // new deletions taken from one computer in a pass
        // A computer whose organising would bring more new Cairns, tags and
        // smart folders than this, and more than twice those here, waits for
        // the user to confirm it with "Sync Now".
        std::size_t unusualAdditions = 1'000;
    };
    // One of another computer's files as last read, and what it held.
    template <class T>
    struct Cached {
        bool read = false;
        std::optional<sync_files::FileStamp> stamp;
        bool tooLarge = false;
        std::string digest;
        std::optional<T> value;
    };
    struct Environment {
        KeyValueStore& settings;
        // Status changes and the notifications below run here.
        MainExecutor& main;
        // Holds "sync-tombstones.json".
        std::filesystem::path applicationFolder;
        Identity identity;
        // Seconds since 1970.
        std::function<double()> now;
        // The embedder whose vectors the index holds, and their width; index
        // snapshots of another embedder are passed by.
        std::function<std::pair<std::string, std::size_t>()> embedder;
        // Called on the main executor after another machine's changes were
        // imported, and after index snapshots were imported.
        std::function<void()> indexDidChange;
        std::function<void()> reloadSearchIndex;
        // Called on the main executor when a merge joined Cairns of this
        // computer into others: old row id → the row id of the Cairn it joined.
        std::function<void(const std::map<std::int64_t, std::int64_t>&)> cairnsJoined;
        Duration passInterval = kPassInterval;
        Limits limits = {};
    };

    FolderSync(IndexStore& store, SyncStatusModel& status, Environment environment);
    // Finishes the pass under way; no later pass runs.
    ~FolderSync();
    FolderSync(const FolderSync&) = delete;
    FolderSync& operator=(const FolderSync&) = delete;

    // Starts or restarts: creates the sync root and its README, runs a pass
    // that publishes, then one every 10 s. Reports off without a folder or
    // with folder sync not chosen, and a failure when the root cannot be made.
    void start();
    // Stops the timer; index changes still run passes while folder sync is chosen.
    void stop();
    // One full pass now: publishes, and merges every other machine's folder
    // even when none changed; then a pass every 10 s from now. It also
    // confirms a merge that waits because it would remove many Cairns.
    void syncNow();
    // The index changed: publish at the next pass, which runs now.
    void indexDidChange();
    // One pass as the timer runs it.
    void runPass();
    // Waits until the work queued so far has run (tests, shut-down).
    void waitUntilIdle();

    // ---- The merge (pure) ----
    using Tombstones = std::map<std::string, double>;
    struct TimedOrg {
        PortableOrg org;
        double at = 0;  // its publication time
    };
    // One organisation from this machine's (first) and the others' snapshots:
    // the newest version of each element (ties go to the earlier snapshot,
    // this machine's), deleted objects left out, relations left out unless
    // asserted at or after their deletion, a deleted Cairn's memberships with
    // it, and Cairns, tags and smart folders of one name joined under the
    // smallest guid. Normalised; no file name hints, no notes. `snapshots`
    // must not be empty.
    // loser guid → winner guid.
    using Remap = std::map<std::string, std::string>;
    // `joinedCairns`, when given, receives the Cairns joined into another.
    static PortableOrg mergeOrg(const std::vector<TimedOrg>& snapshots, const Tombstones& tombstones,
                                Remap* joinedCairns = nullptr);
    // (winner, members) for each winner among `guids`, members in ascending
    // guid order, winner included; a guid without an entry is its own winner.
    static std::vector<std::pair<std::string, std::vector<std::string>>> groupsByWinner(
        const std::vector<std::string>& guids, const Remap& remap);

    // The sync root and this machine's folder; absent without a chosen folder.
    std::optional<std::filesystem::path> folderPath() const;
    std::optional<std::filesystem::path> selfDirPath() const;
    std::filesystem::path tombstoneFilePath() const;

private:
    struct Peer {
        Cached<PortableCatalog> catalog;
        Cached<sync_files::TombstoneFile> tombstones;
        Cached<PortableOrg> org;
    };
    struct State;
    void tick(bool forceMerge);
    // Writes this machine's folder; the failure's sentence, or absent.
    std::optional<std::string> publishSelf(const std::filesystem::path& root, const std::string& localBytes, double now);
    // Turns what left the organisation since the last publish into tombstones.
    void recordDeletions(const sync_files::KeySets& fresh, double now);
    void persistTombstones();
    // Gives every element of this machine's organisation the time it last
    // changed here (or arrived by a merge), and keeps those times.
    void stampChanges(PortableOrg& org, double now);
    void persistChanges();
    std::filesystem::path changesFilePath() const;
    // Reads the other machines and applies what changed; false when a merge
    // waits for the user (the failure was reported).
    bool applyRemotes(const std::filesystem::path& root, const PortableOrg& local, bool forceMerge, double now);
    void startTimer();
    void loadStateIfNeeded();
    bool enabled() const;
    void fail(const std::string& message);
    void report(std::function<void(SyncStatusModel&)> change);

    IndexStore& store_;
    SyncStatusModel& status_;
    Environment environment_;
    std::unique_ptr<State> state_;
};

}  // namespace orvane
