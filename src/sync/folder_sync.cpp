#include "sync/folder_sync.h"

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/serial_queue.h"
#include "base/settings_keys.h"
#include "store/fingerprint.h"
#include "store/index_store.h"
#include "store/index_store_portable.h"
#include "sync/sync_status_model.h"

#include <algorithm>
#include <cmath>
#include <set>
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
constexpr const char* kOpenFailure =
    "Couldn’t open the sync folder — is the drive mounted / the cloud folder available? (";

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
    bool loaded = false;
    bool confirmMassRemoval = false;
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
    log("Orvane FolderSync: ", message);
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
        // The chosen folder itself must be there: making it would put the
        // sync folder on the wrong disk when its drive is not mounted.
        std::error_code error;
        const auto chosen = root->parent_path();
        if (!std::filesystem::is_directory(chosen, error)) {
            if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
            fail(kOpenFailure + error.message() + ")");
            return;
        }
        std::filesystem::create_directory(*root, error);
        if (error) {
            fail(kOpenFailure + error.message() + ")");
            return;
        }
        writeReadmeIfNeeded(*root);
        state_->dirty = true;
        tick(false);
        startTimer();
    });
}

void FolderSync::stop() {
    state_->queue.async([this] { ++state_->timerGeneration; });
    report([](SyncStatusModel& s) { s.phase = SyncStatusModel::Phase::off(); });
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
    // Objects still without a guid travel at the next publication.
    store_.portable().ensureGuids().ignoreFailure();
    state_->lastPublishedKeys = keys(store_.portable().exportPortableOrg());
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
    if (!writeFileAtomically((folder / name).string(), bytes, &error)) {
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

    // A change made here goes out before anything from the others comes in:
    // an organisation that differs from the last one published is published first.
    store_.portable().ensureGuids().ignoreFailure();
    PortableOrg local = store_.portable().exportPortableOrg();
    local.normalize();
    const std::string localBytes = local.toJSON();
    if (const auto it = s.written.find(kOrgName); it == s.written.end() || it->second != digestOf(localBytes)) {
        s.dirty = true;
    }
    if (s.dirty) {
        if (const auto failure = publishSelf(root, local, localBytes, now)) return fail(*failure);
        s.dirty = false;
    }
    if (!applyRemotes(root, local, forceMerge, now)) return;
    report([devices = static_cast<int>(store_.devices().size()), now](SyncStatusModel& m) {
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
    bool changed = false;
    // Gone since the last publish or merge: deleted here now. An existing
    // tombstone keeps its time.
    for (const auto& [category, before] : s.lastPublishedKeys) {
        const auto& present = fresh.at(category);
        for (const auto& key : before) {
            const std::string tk = tombstoneKey(category, key);
            if (present.contains(key) || inForce(tk)) continue;
            const auto revived = t.revived.find(tk);
            t.items[tk] = revived == t.revived.end() ? now : std::max(now, std::nextafter(revived->second, HUGE_VAL));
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

std::optional<std::string> FolderSync::publishSelf(const std::filesystem::path& root, const PortableOrg& local,
                                                   const std::string& localBytes, double now) {
    State& s = *state_;
    const auto selfDir = root / environment_.identity.deviceId;
    std::error_code ec;
    if (std::filesystem::is_symlink(selfDir, ec)) {
        return "The sync folder's entry for this computer is a link; Orvane does not write through it: " +
               selfDir.string();
    }
    std::filesystem::create_directories(selfDir, ec);
    if (ec) return ec.message();
    recordDeletions(keys(local), now);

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
        PortableIndex index = store_.portable().exportPortableIndex();
        index.normalize();
        if (environment_.embedder) {
            const auto [id, dimension] = environment_.embedder();
            index.embedder = id;
            index.dimension = static_cast<std::int64_t>(dimension);
        }
        if (!writeIfChanged(selfDir, kIndexName, index.toJSON(), s.written, error)) return error;
    }
    PortableCatalog catalog = store_.portable().exportCatalog();
    catalog.normalize();
    if (!writeIfChanged(selfDir, kCatalogName, catalog.toJSON(), s.written, error)) return error;
    const PortableDevice device{environment_.identity.deviceId, environment_.identity.name, now};
    if (const auto bytes = device.toJSON()) {
        if (!writeFileAtomically((selfDir / kDeviceName).string(), *bytes, &error)) return error;
    }
    if (!writeIfChanged(selfDir, kTombstonesName, s.tombstones.toJSON(), s.written, error)) return error;
    return std::nullopt;
}

bool FolderSync::applyRemotes(const std::filesystem::path& root, const PortableOrg& local, bool forceMerge,
                              double now) {
    State& s = *state_;
    // ---- The other machines ----
    if (forceMerge) {
        s.appliedStamp.clear();
        s.importedIndexStamp.clear();
    }
    std::vector<TimedOrg> snapshots{{asMerged(local), s.lastSelfOrgPublishedAt}};
    std::vector<RemoteCatalog> catalogs;
    std::string catalogsSeen;
    std::vector<std::pair<std::string, FileStamp>> indexFiles;
    bool changed = false;
    bool newer = false;
    std::map<std::string, DeviceRow> knownDevices;
    for (auto& row : store_.devices()) knownDevices.emplace(row.id, row);

    for (const auto& id : deviceFolders(root, environment_.identity.deviceId)) {
        const auto dir = root / id;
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

        // The folder's name is the device's id: a file cannot claim another's.
        if (device && std::isfinite(device->lastSeen)) {
            const auto known = knownDevices.find(id);
            const bool same = known != knownDevices.end() && known->second.name == name &&
                              known->second.lastSeen == device->lastSeen && known->second.icon == icon;
            if (!same) store_.upsertRemoteDevice(id, name, device->lastSeen, icon).ignoreFailure();
        }
        if (const auto bytes = readCapped(dir / kCatalogName, PortableCatalog::kMaxJSONBytes)) {
            seen += digestOf(*bytes);
            if (auto catalog = PortableCatalog::fromJSON(*bytes); catalog && catalog->version <= 1) {
                std::erase_if(catalog->files, [](const auto& e) { return !Fingerprint::isWellFormed(e.fingerprint); });
                catalogsSeen += id + '\n' + name + '\n' + icon + '\n' + digestOf(*bytes) + '\n';
                catalogs.push_back({name, icon, std::move(catalog->files)});
            }
        }
        seen += '\n';
        if (const auto bytes = readCapped(dir / kTombstonesName, TombstoneFile::kMaxJSONBytes)) {
            seen += digestOf(*bytes);
            if (const auto theirs = TombstoneFile::fromJSON(*bytes); theirs && theirs->version <= 1) {
                const auto takeOver = [&](const std::map<std::string, double>& from, std::map<std::string, double>& to) {
                    for (auto [key, at] : from) {
                        at = std::min(at, now + kClockSkewAllowance);
                        const auto mine = to.find(key);
                        if (mine == to.end() ? at > 0 : at > mine->second) {
                            to[key] = at;
                            changed = true;
                        }
                    }
                };
                takeOver(theirs->items, s.tombstones.items);
                takeOver(theirs->revived, s.tombstones.revived);
            }
        }
        seen += '\n';
        if (const auto bytes = readCapped(dir / kOrgName, PortableOrg::kMaxJSONBytes)) {
            seen += digestOf(*bytes);
            if (auto org = PortableOrg::fromJSON(*bytes)) {
                if (org->version >= 2) {
                    newer = true;
                } else {
                    sanitizeRemoteOrg(*org);
                    org->normalize();
                    snapshots.push_back({std::move(*org), orgAt});
                }
            }
        }
        seen += '\n';
        if (const auto stamp = fileStamp(dir / kIndexName)) {
            indexFiles.emplace_back(id, *stamp);
            seen += std::to_string(stamp->size) + ' ' + std::to_string(stamp->mtime);
        }
        if (auto& applied = s.appliedStamp[id]; seen != applied) {
            applied = std::move(seen);
            changed = true;
        }
    }
    if (newer) log(kNewerVersionLine);
    if (!changed) return true;
    if (snapshots.size() <= 1 && catalogs.empty() && s.tombstones.items.empty()) return true;

    persistTombstones();
    const Tombstones inForce = s.tombstones.inForce();
    const PortableOrg merged = mergeOrg(snapshots, inForce);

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

    bool rebuilt = false;
    if (const std::string digest = digestOf(catalogsSeen); digest != s.remoteFilesDigest) {
        if (store_.portable().rebuildRemoteFiles(catalogs)) {
            s.remoteFilesDigest = digest;
            rebuilt = true;
        }
    }
    bool importedOrg = false;
    if (rebuilt || merged != snapshots.front().org) importedOrg = store_.portable().importPortableOrg(merged).isOk();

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
        const bool ok = (dimension != 0 ? store_.portable().importPortableIndex(*index, dimension) : store_.portable().importPortableIndex(*index))
                            .isOk();
        if (ok) ++importedIndexes;
    }

    // What the store now holds is the baseline: relations the import could not
    // attach are not deletions made here.
    if (importedOrg) {
        store_.portable().ensureGuids().ignoreFailure();
        s.lastPublishedKeys = keys(store_.portable().exportPortableOrg());
    }
    log("Orvane FolderSync: merged ", snapshots.size() - 1, " remote org snapshot(s), ", importedIndexes,
        " index(es), ", inForce.size(), " tombstone(s)");
    std::weak_ptr<bool> alive = s.alive;
    if (importedIndexes > 0 && environment_.reloadSearchIndex) {
        environment_.main.post([alive, reload = environment_.reloadSearchIndex] {
            if (alive.lock()) reload();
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
