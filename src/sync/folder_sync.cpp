#include "sync/folder_sync.h"

#include "base/atomic_file.h"
#include "base/folder_failure.h"
#include "base/log.h"
#include "base/serial_queue.h"
#include "base/settings_keys.h"
#include "store/fingerprint.h"
#include "store/index_store.h"
#include "store/index_store_devices.h"
#include "store/index_store_portable.h"
#include "sync/sync_status_model.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <system_error>

namespace orvane {

using namespace sync_files;

namespace {

// The digest this engine keeps of a file it wrote, in place of the bytes.
std::string digestOf(std::string_view bytes) { return Fingerprint::ofBytes(bytes).value_or(std::string()); }

// What this machine's snapshot looks like once merged: no file name hints, no notes.
PortableOrg asMerged(PortableOrg org) {
    for (auto& m : org.memberships) m.fileName.reset();
    for (auto& t : org.fileTags) t.fileName.reset();
    for (auto& d : org.displayNames) d.fileName.reset();
    org.fileNotes.clear();
    org.normalize();
    return org;
}

constexpr const char* kNewerVersionLine =
    "Orvane FolderSync: skipped a snapshot written by a NEWER Orvane — update to sync it.";
// Why Orvane does not write into the sync folder `root`: it is a link (that
// another computer's sync service can place there), or absent.
std::optional<std::string> linkFailure(const std::filesystem::path& root) {
    std::error_code error;
    if (!std::filesystem::is_symlink(root, error)) return std::nullopt;
    return "The sync folder “" + std::string(kRootName) + "” is a link to another place; Orvane does not write "
           "through it. Remove the link (" + root.string() + ") and choose Sync Now.";
}

// The Sync pane's button that runs a pass now.
constexpr std::string_view kRetry = "Sync Now";

// Makes the sync root in the folder the person chose, and its README; the
// failure's sentence, or absent. The chosen folder itself must be there:
// making it would put the sync folder on the wrong disk when its drive is
// not mounted.
std::optional<std::string> prepareRoot(const std::filesystem::path& root) {
    std::error_code error;
    const auto chosen = root.parent_path();
    if (!std::filesystem::is_directory(chosen, error)) return syncFolderGone(chosen, kRetry);
    if (auto link = linkFailure(root)) return link;
    if (!std::filesystem::is_directory(root, error)) {
        std::filesystem::create_directory(root, error);
        if (error) return syncFolderFailure(error, root, kRetry);
    }
    writeReadmeIfNeeded(root);
    return std::nullopt;
}

}  // namespace

struct FolderSync::State {
    SerialQueue queue{"org.orvane.Orvane.foldersync"};
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    std::uint64_t timerGeneration = 0;
    bool dirty = true;
    // Digests of the files this process last wrote into its folder.
    std::map<std::string, std::string, std::less<>> written;
    std::string lastLocalTombstones;
    KeySets lastPublishedKeys;
    double lastSelfOrgPublishedAt = 0;
    TombstoneFile tombstones;
    // Device id → digest of its watched files as last seen. Contents, not
    // modification times: two writes within one tick of the file system's
    // clock share a time.
    std::map<std::string, std::string> appliedStamp;
    std::map<std::string, FileStamp> importedIndexStamp;     // device id → index.json last imported
    std::optional<std::string> remoteFilesDigest;            // the catalogues last rebuilt from
    std::map<std::string, Peer> peers;                       // device id → its files as last read
    std::vector<std::string> refusals;                       // what the last pass passed by, and why
    std::string lastDeviceBytes;                             // "device.json" as this process last wrote it
    std::unordered_set<std::string> lastCatalogFingerprints;  // this computer's files as last published
    bool loaded = false;
    bool confirmMassRemoval = false;
    std::string lastFailure;  // the last pass's failure, empty after one that ended well
    bool idInUseElsewhere = false;  // the last publication found another computer in this one's folder
    // Change-time key → (digest of what it held, when that changed), for this
    // machine's organisation. Kept in "sync-changes.json"; `changesKnown` once
    // read or made, so that what a first run finds dates from the last publish.
    std::map<std::string, std::pair<std::uint64_t, double>> changes;
    bool changesKnown = false;
    std::string lastLocalChanges;
};

FolderSync::FolderSync(IndexStore& store, SyncStatusModel& status, Environment environment)
    : store_(store), status_(status), environment_(std::move(environment)), state_(std::make_unique<State>()) {}

FolderSync::~FolderSync() {
    *state_->alive = false;
    state_->queue.shutDown();
}

std::optional<std::filesystem::path> FolderSync::folderPath() const {
    const std::string chosen = readSetting(environment_.settings, Settings::syncFolderPath);
    if (chosen.empty()) return std::nullopt;
    return std::filesystem::path(chosen) / kRootName;
}

std::optional<std::filesystem::path> FolderSync::selfDirPath() const {
    const auto root = folderPath();
    if (!root) return std::nullopt;
    return *root / environment_.identity.deviceId;
}

std::filesystem::path FolderSync::tombstoneFilePath() const {
    std::error_code ignored;
    std::filesystem::create_directories(environment_.applicationFolder, ignored);
    return environment_.applicationFolder / kLocalTombstonesName;
}

bool FolderSync::enabled() const {
    return readSetting(environment_.settings, Settings::syncViaFolder) && folderPath().has_value();
}

void FolderSync::report(std::function<void(SyncStatusModel&)> change) {
    std::weak_ptr<bool> alive = state_->alive;
    environment_.main.post([alive, change = std::move(change), &status = status_] {
        if (alive.lock()) change(status);
    });
}

void FolderSync::fail(const std::string& message) {
    // Said once while it lasts: a folder out of reach fails every pass.
    if (message != state_->lastFailure) log("Orvane FolderSync: ", message);
    state_->lastFailure = message;
    report([phase = SyncStatusModel::Phase::failed(cutText(message, kStatusMessageLimit))](SyncStatusModel& s) {
        s.phase = phase;
    });
}

// ---- Control ----

void FolderSync::start() {
    if (!enabled()) {
        report([](SyncStatusModel& s) { s.phase = SyncStatusModel::Phase::off(); });
        return;
    }
    report([](SyncStatusModel& s) { s.phase = SyncStatusModel::Phase::syncing(); });
    state_->queue.async([this] {
        loadStateIfNeeded();
        const auto root = folderPath();
        if (!root) return;
        std::error_code error;
        if (std::filesystem::is_directory(*root, error) && !std::filesystem::is_symlink(*root, error)) {
            if (const auto self = selfDirPath()) removeOwnInterruptedWrites(*root, *self);
        }
        state_->dirty = true;
        tick(false);
        // Also after a failure: a drive connected again, or space freed, lets the next pass go on.
        startTimer();
    });
}

void FolderSync::stop() {
    // Said from the queue, so that a pass still running when sync is turned
    // off cannot report "up to date" after it.
    state_->queue.async([this] {
        ++state_->timerGeneration;
        report([](SyncStatusModel& s) { s.phase = SyncStatusModel::Phase::off(); });
    });
}

void FolderSync::syncNow() {
    if (!enabled()) return;
    report([](SyncStatusModel& s) { s.phase = SyncStatusModel::Phase::syncing(); });
    state_->queue.async([this] {
        loadStateIfNeeded();
        state_->confirmMassRemoval = true;
        state_->dirty = true;
        tick(true);
        state_->confirmMassRemoval = false;
        // Sync goes on from here, also when it had not been started.
        startTimer();
    });
}

void FolderSync::indexDidChange() {
    state_->queue.async([this] {
        state_->dirty = true;
        tick(false);
    });
}

void FolderSync::runPass() {
    state_->queue.async([this] { tick(false); });
}

void FolderSync::waitUntilIdle() { state_->queue.sync([] {}); }

void FolderSync::startTimer() {
    const std::uint64_t generation = ++state_->timerGeneration;
    state_->queue.asyncAfter(environment_.passInterval, [this, generation] {
        if (generation != state_->timerGeneration) return;
        tick(false);
        if (generation == state_->timerGeneration) {
            --state_->timerGeneration;  // startTimer takes the same generation again
            startTimer();
        }
    });
}

void FolderSync::loadStateIfNeeded() {
    if (state_->loaded) return;
    state_->loaded = true;
    state_->lastSelfOrgPublishedAt = readSetting(environment_.settings, Settings::syncOrgPublishedAt);
    if (const auto bytes = readCapped(tombstoneFilePath(), TombstoneFile::kMaxJSONBytes)) {
        if (auto file = TombstoneFile::fromJSON(*bytes)) {
            state_->tombstones = std::move(*file);
            state_->lastLocalTombstones = digestOf(*bytes);
        }
    }
    // What this machine last published holds the same tombstones: it stands in
    // for a local store that a crash left unreadable.
    if (const auto selfDir = selfDirPath()) {
        if (const auto bytes = readCapped(*selfDir / kTombstonesName, TombstoneFile::kMaxJSONBytes)) {
            if (const auto published = TombstoneFile::fromJSON(*bytes)) {
                for (const auto& [key, at] : published->items) {
                    auto& mine = state_->tombstones.items[key];
                    mine = std::max(mine, at);
                }
                for (const auto& [key, at] : published->revived) {
                    auto& mine = state_->tombstones.revived[key];
                    mine = std::max(mine, at);
                }
            }
        }
    }
    if (const auto bytes = readCapped(changesFilePath(), kMaxChangesBytes)) {
        const auto root = nlohmann::json::parse(*bytes, nullptr, false);
        if (root.is_object() && root.contains("items") && root["items"].is_object()) {
            for (const auto& [key, value] : root["items"].items()) {
                if (!value.is_array() || value.size() != 2 || !value[0].is_string() || !value[1].is_number()) continue;
                const double at = value[1].get<double>();
                if (!std::isfinite(at)) continue;
                state_->changes[key] = {std::strtoull(value[0].get<std::string>().c_str(), nullptr, 16), at};
            }
            state_->changesKnown = true;
            state_->lastLocalChanges = digestOf(*bytes);
        }
    }
    // Objects still without a guid travel at the next publication.
    store_.portableFacet().ensureGuids().ignoreFailure();
    state_->lastPublishedKeys = keys(store_.portableFacet().exportPortableOrg());
}

std::filesystem::path FolderSync::changesFilePath() const {
    std::error_code ignored;
    std::filesystem::create_directories(environment_.applicationFolder, ignored);
    return environment_.applicationFolder / kLocalChangesName;
}

void FolderSync::persistChanges() {
    State& s = *state_;
    nlohmann::json items = nlohmann::json::object();
    char digest[17];
    for (const auto& [key, change] : s.changes) {
        std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(change.first));
        items[key] = nlohmann::json::array({digest, change.second});
    }
    const std::string bytes =
        nlohmann::json{{"version", 1}, {"items", std::move(items)}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::string written = digestOf(bytes);
    if (written == s.lastLocalChanges) return;
    if (writeFileAtomically(changesFilePath().string(), bytes)) s.lastLocalChanges = written;
}

void FolderSync::stampChanges(PortableOrg& org, double now) {
    State& s = *state_;
    const auto digests = fieldDigests(org);
    // What was here before the first run of change times dates from the last publish.
    const double first = s.changesKnown ? now : (s.lastSelfOrgPublishedAt > 0 ? s.lastSelfOrgPublishedAt : now);
    bool changed = !s.changesKnown;
    for (const auto& [key, digest] : digests) {
        auto it = s.changes.find(key);
        if (it == s.changes.end()) {
            double at = first;
            // Brought back after a deletion this machine knows of: it follows that deletion.
            if (const auto deleted = s.tombstones.items.find(key); deleted != s.tombstones.items.end()) {
                at = std::max(at, std::nextafter(deleted->second, HUGE_VAL));
            }
            it = s.changes.emplace(key, std::pair{digest, at}).first;
            changed = true;
        } else if (it->second.first != digest) {
            // A change made here follows the version it replaced, however far
            // ahead the clock that dated that version ran.
            it->second = {digest, std::max(now, std::nextafter(it->second.second, HUGE_VAL))};
            changed = true;
        }
        org.changedAt[key] = it->second.second;
    }
    changed |= std::erase_if(s.changes, [&](const auto& entry) { return !digests.contains(entry.first); }) > 0;
    s.changesKnown = true;
    if (changed) persistChanges();
}

// ---- One pass ----

namespace {

// Writes `bytes` to `folder`/`name` unless they are what this process last
// wrote there. False, with the reason, when the write failed.
bool writeIfChanged(const std::filesystem::path& folder, std::string_view name, const std::string& bytes,
                    std::map<std::string, std::string, std::less<>>& written, std::string& error) {
    const std::string digest = digestOf(bytes);
    const auto it = written.find(name);
    if (it != written.end() && it->second == digest && !digest.empty()) return true;
    std::string detail;
    std::error_code code;
    if (!writeSharedFileAtomically((folder / name).string(), bytes, &detail, &code)) {
        log("Orvane FolderSync: ", detail);
        error = syncFolderFailure(code, folder / name, kRetry);
        written.erase(std::string(name));
        return false;
    }
    written[std::string(name)] = digest;
    return true;
}

}  // namespace

void FolderSync::tick(bool forceMerge) {
    if (!enabled()) return;
    loadStateIfNeeded();
    State& s = *state_;
    const auto root = *folderPath();
    const double now = environment_.now();
    if (const auto failure = prepareRoot(root)) return fail(*failure);

    // A change made here goes out before anything from the others comes in:
    // an organisation that differs from the last one published is published first.
    store_.portableFacet().ensureGuids().ignoreFailure();
    PortableOrg local = store_.portableFacet().exportPortableOrg();
    // File notes are private to this computer: they never enter the folder.
    local.fileNotes.clear();
    local.normalize();
    recordDeletions(keys(local), now);
    stampChanges(local, now);
    const std::string localBytes = local.toJSON();
    if (const auto it = s.written.find(kOrgName); it == s.written.end() || it->second != digestOf(localBytes)) {
        s.dirty = true;
    }
    if (s.dirty) {
        s.idInUseElsewhere = false;
        const auto failure = publishSelf(root, localBytes, now);
        report([taken = s.idInUseElsewhere](SyncStatusModel& m) { m.idInUseElsewhere = taken; });
        if (failure) return fail(*failure);
        s.dirty = false;
    }
    if (!applyRemotes(root, local, forceMerge, now)) return;
    if (!s.refusals.empty()) return fail(s.refusals.front());
    s.lastFailure.clear();
    report([devices = static_cast<int>(store_.devicesFacet().devices().size()), now](SyncStatusModel& m) {
        m.phase = SyncStatusModel::Phase::upToDate();
        m.lastSync = now;
        m.deviceCount = devices;
    });
}

void FolderSync::recordDeletions(const KeySets& fresh, double now) {
    State& s = *state_;
    TombstoneFile& t = s.tombstones;
    const auto inForce = [&t](const std::string& key) {
        const auto deleted = t.items.find(key);
        if (deleted == t.items.end()) return false;
        const auto revived = t.revived.find(key);
        return revived == t.revived.end() || revived->second < deleted->second;
    };
    // A file of this computer that left its library (removed, moved to the
    // Trash) while another computer holds a copy: only this computer's
    // organisation of it goes; the other keeps the copy in its Cairns and tags.
    std::optional<std::unordered_set<std::string>> heldHere;
    const auto leftHereOnly = [&](std::string_view category, const std::string& key) {
        std::string_view fingerprint;
        const auto separator = key.find(kPartSeparator);
        if (category == kMembership && separator != std::string::npos) fingerprint = std::string_view(key).substr(separator + 1);
        if (category == kFileTag && separator != std::string::npos) fingerprint = std::string_view(key).substr(0, separator);
        if (category == kDisplayName) fingerprint = key;
        if (fingerprint.empty() || !s.lastCatalogFingerprints.contains(std::string(fingerprint))) return false;
        if (!heldHere) {
            heldHere.emplace();
            for (const auto& e : store_.portableFacet().exportCatalog().files) heldHere->insert(e.fingerprint);
        }
        if (heldHere->contains(std::string(fingerprint))) return false;
        return std::any_of(s.peers.begin(), s.peers.end(), [&](const auto& peer) {
            const auto& catalog = peer.second.catalog.value;
            return catalog && std::any_of(catalog->files.begin(), catalog->files.end(),
                                          [&](const auto& e) { return e.fingerprint == fingerprint; });
        });
    };
    bool changed = false;
    // Gone since the last publish or merge: deleted here now. An existing
    // tombstone keeps its time.
    for (const auto& [category, before] : s.lastPublishedKeys) {
        const auto& present = fresh.at(category);
        for (const auto& key : before) {
            const std::string tk = tombstoneKey(category, key);
            if (present.contains(key) || inForce(tk) || leftHereOnly(category, key)) continue;
            // A deletion follows what it deletes: the relation's own time and
            // any revival, however far ahead the clocks that dated them ran.
            double at = now;
            if (const auto revived = t.revived.find(tk); revived != t.revived.end()) {
                at = std::max(at, std::nextafter(revived->second, HUGE_VAL));
            }
            if (const auto change = s.changes.find(tk); change != s.changes.end()) {
                at = std::max(at, std::nextafter(change->second.second, HUGE_VAL));
            }
            t.items[tk] = at;
            changed = true;
        }
    }
    // Back while deleted: only an undone deletion or a restored backup brings
    // an old guid or relation back here, so it is revived.
    for (const auto& [category, present] : fresh) {
        const auto& before = s.lastPublishedKeys[category];
        for (const auto& key : present) {
            const std::string tk = tombstoneKey(category, key);
            if (before.contains(key) || !inForce(tk)) continue;
            t.revived[tk] = std::max(now, std::nextafter(t.items[tk], HUGE_VAL));
            changed = true;
        }
    }
    s.lastPublishedKeys = fresh;
    if (changed) persistTombstones();
}

void FolderSync::persistTombstones() {
    State& s = *state_;
    s.tombstones.bound();
    const std::string bytes = s.tombstones.toJSON();
    const std::string digest = digestOf(bytes);
    if (digest == s.lastLocalTombstones) return;
    if (writeFileAtomically(tombstoneFilePath().string(), bytes)) s.lastLocalTombstones = digest;
}

std::optional<std::string> FolderSync::publishSelf(const std::filesystem::path& root, const std::string& localBytes,
                                                   double now) {
    State& s = *state_;
    const auto selfDir = root / environment_.identity.deviceId;
    std::error_code ec;
    if (std::filesystem::is_symlink(selfDir, ec)) {
        return "This computer's folder in the sync folder is a link to another place, so Orvane does not write "
               "through it. Remove the link and choose Sync Now. (" + selfDir.string() + ")";
    }
    std::filesystem::create_directory(selfDir, ec);
    if (ec) return syncFolderFailure(ec, selfDir, kRetry);
    // Only this process writes "device.json" here: a different one means
    // another computer runs with this computer's id (a copied home folder)
    // and each would overwrite the other's files.
    if (!s.lastDeviceBytes.empty()) {
        const auto there = readCapped(selfDir / kDeviceName, PortableDevice::kMaxJSONBytes);
        if (there && *there != s.lastDeviceBytes) {
            const auto other = PortableDevice::fromJSON(*there);
            const std::string name = other && !other->name.empty() ? cutText(other->name, kMaxDeviceNameBytes)
                                                                   : std::string("another computer");
            s.idInUseElsewhere = true;
            return "“" + name + "” writes into this computer's folder of the sync folder: it runs with this "
                   "computer's sync id, perhaps from a copy of this computer's disk. Orvane stops writing there so "
                   "that neither computer's files are lost. Choose Use a New ID to give this computer an ID of its own.";
        }
    }

    std::string error;
    const auto orgDigest = s.written.find(kOrgName);
    if (orgDigest == s.written.end() || orgDigest->second != digestOf(localBytes)) {
        if (!writeIfChanged(selfDir, kOrgName, localBytes, s.written, error)) return error;
        s.lastSelfOrgPublishedAt = now;
        environment_.settings.setValue(Settings::syncOrgPublishedAt.key, now);
    }
    const SyncMeta meta{1, s.lastSelfOrgPublishedAt, environment_.identity.icon};
    if (!writeIfChanged(selfDir, kMetaName, meta.toJSON(), s.written, error)) return error;
    {
        PortableIndex index = store_.portableFacet().exportPortableIndex();
        index.normalize();
        if (environment_.embedder) {
            const auto [id, dimension] = environment_.embedder();
            index.embedder = id;
            index.dimension = static_cast<std::int64_t>(dimension);
        }
        if (!writeIfChanged(selfDir, kIndexName, index.toJSON(), s.written, error)) return error;
    }
    PortableCatalog catalog = store_.portableFacet().exportCatalog();
    catalog.normalize();
    if (!writeIfChanged(selfDir, kCatalogName, catalog.toJSON(), s.written, error)) return error;
    s.lastCatalogFingerprints.clear();
    for (const auto& e : catalog.files) s.lastCatalogFingerprints.insert(e.fingerprint);
    const PortableDevice device{environment_.identity.deviceId, environment_.identity.name, now};
    if (const auto bytes = device.toJSON()) {
        std::string detail;
        std::error_code code;
        if (!writeSharedFileAtomically((selfDir / kDeviceName).string(), *bytes, &detail, &code)) {
            log("Orvane FolderSync: ", detail);
            return syncFolderFailure(code, selfDir / kDeviceName, kRetry);
        }
        s.lastDeviceBytes = *bytes;
    }
    if (!writeIfChanged(selfDir, kTombstonesName, s.tombstones.toJSON(), s.written, error)) return error;
    return std::nullopt;
}

namespace {

// Reads `file` again only when its size, time or inode changed since `cached`
// was read; `parse` turns the bytes into the value kept (absent: unusable).
template <class T, class Parse>
void refresh(const std::filesystem::path& file, std::size_t maxBytes, FolderSync::Cached<T>& cached, Parse parse) {
    const auto stamp = fileStamp(file);
    if (cached.read && stamp == cached.stamp) return;
    cached = {};
    cached.read = true;
    cached.stamp = stamp;
    if (!stamp) return;
    if (stamp->size > maxBytes) {
        cached.tooLarge = true;
        cached.digest = "size " + std::to_string(stamp->size);
        return;
    }
    const auto bytes = readCapped(file, maxBytes);
    if (!bytes) return;
    cached.digest = digestOf(*bytes);
    cached.value = parse(*bytes);
}

std::string megabytes(std::size_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB"; }

}  // namespace

bool FolderSync::applyRemotes(const std::filesystem::path& root, const PortableOrg& local, bool forceMerge,
                              double now) {
    State& s = *state_;
    const Limits& limits = environment_.limits;
    // ---- The other machines ----
    if (forceMerge) {
        s.appliedStamp.clear();
        s.importedIndexStamp.clear();
    }
    std::vector<TimedOrg> snapshots{{asMerged(local), s.lastSelfOrgPublishedAt}};
    std::vector<std::string> snapshotNames{environment_.identity.name};  // whose each snapshot is
    std::vector<RemoteCatalog> catalogs;
    std::string catalogsSeen;
    std::vector<std::pair<std::string, FileStamp>> indexFiles;
    std::vector<const TombstoneFile*> remoteTombstones;
    std::vector<std::string> refusals;
    bool changed = false;
    bool newer = false;
    std::map<std::string, DeviceRow> knownDevices;
    std::unordered_map<std::string, double> seenAt;  // change-time key → the latest time another computer wrote
    for (auto& row : store_.devicesFacet().devices()) knownDevices.emplace(row.id, row);
    // A folder this computer wrote into shows the sync folder is there: only
    // then does a missing device folder mean that computer left.
    std::error_code ec;
    const bool reachable = std::filesystem::is_directory(root / environment_.identity.deviceId, ec);
    const double latest = now + kClockSkewAllowance;  // other clocks are trusted up to a day ahead

    const auto listed = deviceFolders(root, environment_.identity.deviceId);
    const std::set<std::string> present(listed.begin(), listed.end());
    if (reachable) {
        std::erase_if(s.peers, [&](const auto& peer) { return !present.contains(peer.first); });
        for (auto it = s.appliedStamp.begin(); it != s.appliedStamp.end();) {
            if (present.contains(it->first)) {
                ++it;
            } else {
                it = s.appliedStamp.erase(it);
                changed = true;
            }
        }
        // Computers whose folder went are no longer listed.
        for (const auto& [id, row] : knownDevices) {
            if (!row.isSelf && isDeviceId(id) && !present.contains(id)) store_.devicesFacet().removeRemoteDevice(id).ignoreFailure();
        }
    }

    for (const auto& id : listed) {
        const auto dir = root / id;
        Peer& peer = s.peers[id];
        std::string seen;  // what the watched files hold, for the change test
        std::optional<PortableDevice> device;
        if (const auto bytes = readCapped(dir / kDeviceName, PortableDevice::kMaxJSONBytes)) {
            device = PortableDevice::fromJSON(*bytes);
        }
        std::optional<SyncMeta> meta;
        if (const auto bytes = readCapped(dir / kMetaName, SyncMeta::kMaxJSONBytes)) meta = SyncMeta::fromJSON(*bytes);
        std::string name = device && !device->name.empty() ? cutText(device->name, kMaxDeviceNameBytes)
                                                           : std::string(kUnknownDeviceName);
        const std::string icon = meta && !meta->deviceIcon.empty() ? meta->deviceIcon : std::string(kDefaultIcon);
        double orgAt = meta ? meta->orgPublishedAt : (device ? device->lastSeen : 0);
        if (!std::isfinite(orgAt)) orgAt = 0;
        const double orgAtAsWritten = std::min(orgAt, kLatestCredibleTime);
        orgAt = std::min(orgAt, latest);
        const auto refuse = [&](const std::string& what) {
            refusals.push_back("Orvane passed by the files of “" + name + "” in the sync folder: " + what +
                               ". If you do not know that computer, remove its folder " + id + " from the sync folder.");
        };

        // The folder's name is the device's id: a file cannot claim another's.
        if (device && std::isfinite(device->lastSeen)) {
            const auto known = knownDevices.find(id);
            const bool same = known != knownDevices.end() && known->second.name == name &&
                              known->second.lastSeen == device->lastSeen && known->second.icon == icon;
            if (!same) store_.devicesFacet().upsertRemoteDevice(id, name, device->lastSeen, icon).ignoreFailure();
        }

        refresh(dir / kCatalogName, limits.catalogBytes, peer.catalog, [&](const std::string& bytes) {
            auto catalog = PortableCatalog::fromJSON(bytes);
            if (!catalog || catalog->version > 1) return std::optional<PortableCatalog>();
            std::erase_if(catalog->files, [](const auto& e) { return !Fingerprint::isWellFormed(e.fingerprint); });
            return catalog;
        });
        seen += peer.catalog.digest + '\n';
        if (peer.catalog.tooLarge) {
            refuse("its list of files is " + megabytes(peer.catalog.stamp->size) + ", more than the " +
                   megabytes(limits.catalogBytes) + " Orvane reads from one computer");
        } else if (peer.catalog.value && peer.catalog.value->files.size() > limits.remoteFiles) {
            refuse("it lists " + std::to_string(peer.catalog.value->files.size()) + " files, more than the " +
                   std::to_string(limits.remoteFiles) + " Orvane takes from one computer");
        } else if (peer.catalog.value) {
            catalogsSeen += id + '\n' + name + '\n' + icon + '\n' + peer.catalog.digest + '\n';
            catalogs.push_back({name, icon, peer.catalog.value->files});
        }

        refresh(dir / kTombstonesName, limits.tombstoneBytes, peer.tombstones, [](const std::string& bytes) {
            auto file = TombstoneFile::fromJSON(bytes);
            if (file && file->version > 1) file.reset();
            return file;
        });
        seen += peer.tombstones.digest + '\n';
        if (peer.tombstones.tooLarge) {
            refuse("its list of deletions is " + megabytes(peer.tombstones.stamp->size) + ", more than the " +
                   megabytes(limits.tombstoneBytes) + " Orvane reads from one computer");
        } else if (peer.tombstones.value) {
            remoteTombstones.push_back(&*peer.tombstones.value);
        }

        refresh(dir / kOrgName, limits.orgBytes, peer.org, [&](const std::string& bytes) -> std::optional<PortableOrg> {
            auto org = PortableOrg::fromJSON(bytes);
            if (!org) return std::nullopt;
            if (org->version < 2) sanitizeRemoteOrg(*org);
            return org;
        });
        seen += peer.org.digest + '\n';
        if (peer.org.tooLarge) {
            refuse("its organizing is " + megabytes(peer.org.stamp->size) + ", more than the " +
                   megabytes(limits.orgBytes) + " Orvane reads from one computer");
        } else if (peer.org.value && peer.org.value->version >= 2) {
            newer = true;
        } else if (peer.org.value) {
            const PortableOrg& theirs = *peer.org.value;
            const std::size_t objects =
                theirs.cairns.size() + theirs.tags.size() + theirs.smartFolders.size() + theirs.favorites.size();
            const std::size_t relations =
                theirs.memberships.size() + theirs.fileTags.size() + theirs.displayNames.size();
            if (objects > limits.orgObjects) {
                refuse("its organizing holds " + std::to_string(objects) +
                       " Cairns, tags, smart folders and favourites, more than the " +
                       std::to_string(limits.orgObjects) + " Orvane takes from one computer");
            } else if (relations > limits.orgRelations) {
                refuse("its organizing holds " + std::to_string(relations) +
                       " places of files in Cairns, tags on files and names, more than the " +
                       std::to_string(limits.orgRelations) + " Orvane takes from one computer");
            } else {
                PortableOrg org = theirs;
                // A folder or other favourite names a place on that computer: it
                // is taken only when this computer's own organising holds it.
                std::erase_if(org.favorites, [&](const PortableOrg::Favorite& f) {
                    if (f.kind == "cairn" || f.kind == "tag" || f.kind == "file") return false;
                    return std::find(local.favorites.begin(), local.favorites.end(), f) == local.favorites.end();
                });
                // A change made here later must follow every version it
                // replaces as that computer dated it, so the times are kept
                // uncapped here; the merge weighs them capped.
                for (const auto& entry : fieldDigests(org)) {
                    const auto own = org.changedAt.find(entry.first);
                    const double at =
                        own == org.changedAt.end() ? orgAtAsWritten : std::min(own->second, kLatestCredibleTime);
                    auto& newest = seenAt[entry.first];
                    newest = std::max(newest, at);
                }
                for (auto& [key, at] : org.changedAt) at = std::min(at, latest);
                org.normalize();
                snapshots.push_back({std::move(org), orgAt});
                snapshotNames.push_back(name);
            }
        }
        if (const auto stamp = fileStamp(dir / kIndexName)) {
            indexFiles.emplace_back(id, *stamp);
            seen += std::to_string(stamp->size) + ' ' + std::to_string(stamp->mtime) + ' ' + std::to_string(stamp->inode);
        }
        if (auto& applied = s.appliedStamp[id]; seen != applied) {
            applied = std::move(seen);
            changed = true;
        }
    }
    if (newer) log(kNewerVersionLine);

    // Deletions are taken over only for what some organisation here names (or
    // a deletion already held): a flood of made-up ones can neither push out
    // real ones nor be passed on.
    if (!remoteTombstones.empty()) {
        std::unordered_set<std::string> named;
        for (const auto& snapshot : snapshots) {
            for (const auto& [category, keySet] : keys(snapshot.org)) {
                for (const auto& key : keySet) named.insert(tombstoneKey(category, key));
            }
        }
        const auto takeOver = [&](const std::map<std::string, double>& from, std::map<std::string, double>& to) {
            std::size_t taken = 0;
            for (auto [key, at] : from) {
                const auto mine = to.find(key);
                if (mine == to.end() && (!named.contains(key) || taken >= limits.tombstonesPerPass)) continue;
                at = std::min(at, latest);
                if (mine == to.end() ? at > 0 : at > mine->second) {
                    to[key] = at;
                    ++taken;
                    changed = true;
                }
            }
        };
        for (const TombstoneFile* theirs : remoteTombstones) {
            takeOver(theirs->items, s.tombstones.items);
            takeOver(theirs->revived, s.tombstones.revived);
        }
    }
    s.refusals = refusals;

    // Rows of files held elsewhere follow the catalogues, also when the last
    // computer holding them left (but not when the folder is out of reach).
    const bool remoteFilesChanged = reachable && digestOf(catalogsSeen) != s.remoteFilesDigest;
    if (!changed && !remoteFilesChanged) return true;
    if (snapshots.size() <= 1 && catalogs.empty() && s.tombstones.items.empty() && !remoteFilesChanged) return true;

    persistTombstones();
    const Tombstones inForce = s.tombstones.inForce();
    Remap joined;
    const PortableOrg mergedOrg = mergeOrg(snapshots, inForce, &joined);
    const PortableOrg& merged = mergedOrg;

    // A merge that would delete much of what is here waits for the user.
    std::size_t removed = 0;
    std::set<std::string> mergedCairns;
    for (const auto& c : merged.cairns) mergedCairns.insert(c.guid);
    for (const auto& c : local.cairns) {
        if (!mergedCairns.contains(c.guid) && inForce.contains(tombstoneKey(kCairn, c.guid))) ++removed;
    }
    if (local.cairns.size() >= kMassRemovalMinimum &&
        static_cast<double>(removed) > kMassRemovalShare * static_cast<double>(local.cairns.size()) &&
        !s.confirmMassRemoval) {
        s.appliedStamp.clear();  // asked again at every pass until confirmed
        fail("Another computer deleted " + std::to_string(removed) + " of the " +
                    std::to_string(local.cairns.size()) +
                    " Cairns on this computer. Choose Sync Now to delete them here too.");
        return false;
    }

    // So does one that would bring far more than this computer holds.
    {
        std::set<std::string> here;
        for (const auto& c : local.cairns) here.insert(c.guid);
        for (const auto& t : local.tags) here.insert(t.guid);
        for (const auto& f : local.smartFolders) here.insert(f.guid);
        const auto isNew = [&](const std::string& guid) { return !here.contains(guid); };
        std::size_t added = 0;
        for (const auto& c : merged.cairns) added += isNew(c.guid);
        for (const auto& t : merged.tags) added += isNew(t.guid);
        for (const auto& f : merged.smartFolders) added += isNew(f.guid);
        if (added > limits.unusualAdditions && added > 2 * here.size() && !s.confirmMassRemoval) {
            // Named by the computer whose organising holds the most of them.
            std::size_t most = 0;
            std::string from = "Another computer";
            for (std::size_t i = 1; i < snapshots.size(); ++i) {
                const PortableOrg& theirs = snapshots[i].org;
                std::size_t count = 0;
                for (const auto& c : theirs.cairns) count += isNew(c.guid);
                for (const auto& t : theirs.tags) count += isNew(t.guid);
                for (const auto& f : theirs.smartFolders) count += isNew(f.guid);
                if (count > most) {
                    most = count;
                    from = "“" + snapshotNames[i] + "”";
                }
            }
            s.appliedStamp.clear();  // asked again at every pass until confirmed
            fail(from + " would add " + std::to_string(added) + " Cairns, tags and smart folders to the " +
                 std::to_string(here.size()) +
                 " on this computer, far more than usual. Choose Sync Now to add them. If you do not know that "
                 "computer, remove its folder from the sync folder.");
            return false;
        }
    }

    bool rebuilt = false;
    if (const std::string digest = digestOf(catalogsSeen); reachable && digest != s.remoteFilesDigest) {
        if (store_.portableFacet().rebuildRemoteFiles(catalogs)) {
            s.remoteFilesDigest = digest;
            rebuilt = true;
        }
    }
    bool importedOrg = false;
    // This computer's Cairns that the merge joins into others, and their rows.
    std::erase_if(joined, [&](const auto& entry) {
        return std::none_of(local.cairns.begin(), local.cairns.end(),
                            [&](const PortableOrg::Cairn& c) { return c.guid == entry.first; });
    });
    const auto rowsBefore = joined.empty() ? std::map<std::string, std::int64_t>() : store_.portableFacet().cairnIdsByGuid();
    if (rebuilt || merged != snapshots.front().org) importedOrg = store_.portableFacet().importPortableOrg(merged, &snapshots.front().org).isOk();
    std::map<std::int64_t, std::int64_t> moved;
    if (importedOrg && !joined.empty()) {
        const auto rowsAfter = store_.portableFacet().cairnIdsByGuid();
        for (const auto& [loser, winner] : joined) {
            const auto from = rowsBefore.find(loser);
            const auto to = rowsAfter.find(winner);
            if (from != rowsBefore.end() && to != rowsAfter.end() && !rowsAfter.contains(loser)) {
                moved[from->second] = to->second;
            }
        }
    }

    int importedIndexes = 0;
    const auto [embedderId, dimension] =
        environment_.embedder ? environment_.embedder() : std::pair<std::string, std::size_t>{};
    for (const auto& [id, stamp] : indexFiles) {
        if (!rebuilt && s.importedIndexStamp.contains(id) && s.importedIndexStamp[id] == stamp) continue;
        s.importedIndexStamp[id] = stamp;
        if (stamp.size > PortableIndex::kMaxJSONBytes) continue;
        const auto path = root / id / kIndexName;
        if (!fileStamp(path)) continue;
        auto index = PortableIndex::readFile(path.string());
        if (!index) continue;
        if (index->version >= 2) {
            log(kNewerVersionLine);
            continue;
        }
        if (index->embedder && !embedderId.empty() && *index->embedder != embedderId) {
            log("Orvane FolderSync: passed by the index of ", id, ": it was made with the embedder \"",
                *index->embedder, "\", this computer uses \"", embedderId, "\"");
            continue;
        }
        if (index->dimension && dimension != 0 && *index->dimension != static_cast<std::int64_t>(dimension)) continue;
        std::erase_if(index->files, [](const auto& f) { return !Fingerprint::isWellFormed(f.fingerprint); });
        const bool ok = (dimension != 0 ? store_.portableFacet().importPortableIndex(*index, dimension) : store_.portableFacet().importPortableIndex(*index))
                            .isOk();
        if (ok) ++importedIndexes;
    }

    // What the store now holds is the baseline: relations the import could not
    // attach are not deletions made here.
    if (importedOrg) {
        // Objects still without a guid travel at the next publication.
    store_.portableFacet().ensureGuids().ignoreFailure();
        const PortableOrg held = store_.portableFacet().exportPortableOrg();
        s.lastPublishedKeys = keys(held);
        // What the merge brought here dates from when it changed where it came
        // from, not from this import.
        const auto merged = fieldDigests(mergedOrg);
        for (const auto& [key, digest] : fieldDigests(held)) {
            const auto from = merged.find(key);
            const auto at = mergedOrg.changedAt.find(key);
            if (from != merged.end() && from->second == digest && at != mergedOrg.changedAt.end()) {
                const auto written = seenAt.find(key);
                s.changes[key] = {digest, std::max(at->second, written == seenAt.end() ? 0.0 : written->second)};
            }
        }
        persistChanges();
    }
    log("Orvane FolderSync: merged ", snapshots.size() - 1, " remote org snapshot(s), ", importedIndexes,
        " index(es), ", inForce.size(), " tombstone(s)");
    std::weak_ptr<bool> alive = s.alive;
    if (importedIndexes > 0 && environment_.reloadSearchIndex) {
        environment_.main.post([alive, reload = environment_.reloadSearchIndex] {
            if (alive.lock()) reload();
        });
    }
    if (!moved.empty() && environment_.cairnsJoined) {
        environment_.main.post([alive, notify = environment_.cairnsJoined, moved = std::move(moved)] {
            if (alive.lock()) notify(moved);
        });
    }
    if ((importedOrg || importedIndexes > 0 || rebuilt) && environment_.indexDidChange) {
        environment_.main.post([alive, notify = environment_.indexDidChange] {
            if (alive.lock()) notify();
        });
    }
    return true;
}

}  // namespace orvane
