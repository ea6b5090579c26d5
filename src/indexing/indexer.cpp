#include "indexing/indexer.h"
#include "base/settings_keys.h"
#include "indexing/indexer_pass.h"

#include "base/file_name.h"
#include "base/log.h"
#include "base/serial_queue.h"
#include "extract/chunker.h"
#include "extract/text_extractor.h"
#include "indexing/crash_sentinel.h"
#include "indexing/extraction_worker.h"
#include "indexing/file_facts.h"
#include "indexing/read_pool.h"
#include "indexing/store_failure.h"
#include "indexing/volume_probe.h"
#include "platform/bookmark.h"
#include "search/embedder.h"
#include "search/vector_index.h"
#include "search/visual_index.h"
#include "store/fingerprint.h"
#include "store/index_store.h"
#include "store/index_store_devices.h"
#include "store/index_store_files.h"
#include "store/index_store_fingerprints.h"
#include "store/index_store_reading.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

namespace orvane {

namespace fs = std::filesystem;

namespace {

double secondsSince1970() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The shortest decimal text that reads back as the same double.
std::string shortestDecimal(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace

bool isMedia(const std::string& path) {
    const auto extension = lowercasedExtension(path);
    return TextExtractor::audioExtensions().contains(extension) || TextExtractor::videoExtensions().contains(extension);
}


Indexer::Indexer(IndexStore& store, VectorIndex& index, ActiveEmbedder& embedder, KeyValueStore& settings,
                 MainExecutor& main, Options options)
    : store_(store),
      index_(index),
      active_(embedder),
      settings_(settings),
      main_(main),
      options_(std::move(options)),
      sentinel_(std::make_unique<CrashSentinel>(CrashSentinel::defaultDirectory(options_.appFolder))),
      state_(std::make_unique<State>()),
      queue_(std::make_unique<SerialQueue>(std::string(IndexStore::kBundleIdentifier) + ".indexer")) {
    state_->qaHold = std::getenv("ORVANE_QA_HOLD_INDEXER") != nullptr;
    if (!options_.clock) options_.clock = [] { return Clock::now(); };
    if (!options_.volumeProbe) options_.volumeProbe = [] { return std::make_unique<VolumeProbe>(); };
    state_->worker.setClock(options_.clock);
    if (options_.processorClock) state_->worker.setProcessorClock(options_.processorClock);
    if (options_.helperClock) state_->worker.setHelperClock(options_.helperClock);
    std::size_t readers = static_cast<std::size_t>(std::max(options_.extractionWorkers, 0));
    if (readers == 0) {
        const unsigned processors = std::thread::hardware_concurrency();
        readers = processors > 2 ? processors - 1 : 1;
    }
    state_->readers = std::make_unique<ReadPool>(readers, sentinel_->directory(), options_.clock);
    state_->writer = std::make_unique<SerialQueue>(std::string(IndexStore::kBundleIdentifier) + ".index-writer");
}

Indexer::~Indexer() {
    state_->shuttingDown.store(true);
    {
        std::lock_guard hold(state_->lock);
        state_->cancelled = true;
        state_->pendingRun = false;
        state_->pendingForce = false;
    }
    // A pass waiting for a reader gets its answer (cancelled) at once.
    state_->readers->shutDown();
    // Joined before the pointer goes: due work that runs meanwhile may still schedule on it.
    queue_->shutDown();
    queue_.reset();
}

void Indexer::requestRun(bool force) {
    if (state_->qaHold && !force) return;
    {
        std::lock_guard hold(state_->lock);
        if (state_->running) {
            state_->pendingRun = true;
            if (force) state_->pendingForce = true;
            return;
        }
        state_->running = true;
        state_->cancelled = false;
    }
    queue_->async([this] { run(); });
}

void Indexer::forceReread(const std::vector<std::int64_t>& fileIds) {
    {
        std::lock_guard hold(state_->lock);
        state_->forcedRereads.insert(fileIds.begin(), fileIds.end());
    }
    requestRun(true);
}

void Indexer::pauseAndCancel() {
    {
        std::lock_guard hold(state_->lock);
        state_->paused = true;
    }
    std::lock_guard hold(state_->lock);
    state_->pendingRun = false;
    state_->cancelled = true;
    state_->pendingForce = false;
}

void Indexer::resume() {
    {
        std::lock_guard hold(state_->lock);
        state_->paused = false;
    }
    requestRun(false);
}

bool Indexer::isRunning() const {
    std::lock_guard hold(state_->lock);
    return state_->running;
}

bool Indexer::lastPassMutated() const { return state_->lastPassMutated.load(); }

std::optional<std::string> Indexer::waitingReason() const {
    std::lock_guard hold(state_->waitingLock);
    return state_->waiting;
}

CrashSentinel& Indexer::sentinel() { return *sentinel_; }

bool Indexer::isCancelled() {
    std::lock_guard hold(state_->lock);
    return state_->cancelled;
}

bool Indexer::checkpoint(Pass& pass) { return pass.diskFull || pass.failed || isCancelled(); }

bool Indexer::stopsForFullDisk(Pass& pass) {
    if (!store_.diskFull()) return false;
    if (!pass.diskFull) log("Orvane: the disk that holds the index is full — indexing stops until there is room");
    pass.diskFull = true;
    return true;
}

void Indexer::scheduleDiskFullRecheck() {
    if (state_->diskFullRecheckScheduled) return;
    state_->diskFullRecheckScheduled = true;
    queue_->asyncAfter(options_.diskFullRecheck, [this] {
        state_->diskFullRecheckScheduled = false;
        requestRun(false);
    });
}

void Indexer::report(const std::optional<IndexingProgress>& progress) {
    if (progress && progress->phase == IndexingProgress::Phase::indexing && progress->processed < progress->total) {
        const TimePoint now = options_.clock();
        if (state_->lastReport != TimePoint::min() && now - state_->lastReport < kProgressThrottle) return;
        state_->lastReport = now;
    }
    // The callbacks travel by copy: the indexer may be gone by the time the
    // main executor runs this, and its owner's callbacks check their own lifetime.
    main_.post([callback = onProgress, progress] {
        if (callback) callback(progress);
    });
}

void Indexer::setWaiting(std::optional<std::string> reason) {
    {
        std::lock_guard hold(state_->waitingLock);
        if (state_->waiting == reason) return;
        state_->waiting = reason;
    }
    main_.post([callback = onWaitingChanged, reason] {
        if (callback) callback(reason);
    });
}

void Indexer::scheduleEmbedderRecheck() {
    if (state_->recheckScheduled || state_->shuttingDown.load()) return;
    state_->recheckScheduled = true;
    queue_->asyncAfter(options_.embedderRecheck, [this] {
        state_->recheckScheduled = false;
        const auto embedder = active_.current();
        const auto stored = store_.metaValue("activeEmbedder");
        if (embedder->isReady() && (!stored || *stored == embedder->id())) {
            requestRun(false);
        } else {
            scheduleEmbedderRecheck();
        }
    });
}

void Indexer::run() {
    Pass pass;
    pass.start = secondsSince1970();
    bool paused;
    {
        std::lock_guard hold(state_->lock);
        paused = state_->paused;
    }
    if (!paused) {
        try {
            runSteps(pass);
        } catch (const std::exception& error) {
            // Every step guards its files; this is a failure of the pass itself.
            log("Orvane: indexing pass stopped: ", error.what());
            pass.failed = true;
        }
    }

    // End of the pass, on every way out.
    bool pendingRun;
    bool pendingForce;
    {
        std::unique_lock hold(state_->lock);
        const bool aborted = !pass.reachedWork || state_->cancelled || pass.diskFull || pass.failed;
        if (aborted) state_->forcedRereads.insert(pass.forced.begin(), pass.forced.end());
        hold.unlock();
        if (aborted) {
            // A pass that does not complete confirms nothing, not even the
            // files it confirmed as it wrote them.
            if (!pass.checkedByWrite.empty()) {
                store_.readingFacet().markFilesChecked({pass.checkedByWrite.begin(), pass.checkedByWrite.end()}, 0).ignoreFailure();
            }
        } else {
            std::erase_if(pass.seenIds, [&](std::int64_t id) { return pass.checkedByWrite.contains(id); });
            if (!pass.seenIds.empty()) store_.readingFacet().markFilesChecked(pass.seenIds, pass.start).ignoreFailure();
            store_.setMetaValue("lastSweepAt", shortestDecimal(pass.start)).ignoreFailure();
        }
        hold.lock();
        pendingRun = state_->pendingRun;
        pendingForce = state_->pendingForce;
        state_->running = false;
        state_->pendingRun = false;
        state_->pendingForce = false;
    }
    // What the pass wrote leaves the log for the database file, so that the log
    // takes no room while nothing is written.
    if (pass.reachedWork) store_.emptyLog();
    if (pass.diskFull) {
        // A follow-up now would stop at its first write again: the owed pass
        // waits for the recheck, and only a new forced request runs at once.
        pendingRun = false;
        setWaiting(kIndexDiskFullSentence);
        scheduleDiskFullRecheck();
    } else if (pass.reachedWork) {
        setWaiting(std::nullopt);
    }
    const bool mutated = state_->passMutated;
    state_->lastPassMutated.store(mutated);
    state_->passMutated = false;
    report(std::nullopt);
    main_.post([callback = onPassFinished, mutated] {
        if (callback) callback(mutated);
    });
    if (pendingRun || pendingForce) requestRun(pendingForce);
}

void Indexer::runSteps(Pass& pass) {
    report(IndexingProgress{IndexingProgress::Phase::scanning, 0, 0, ""});
    pass.embedder = active_.current();
    const auto stored = store_.metaValue("activeEmbedder");
    if (!pass.embedder->isReady()) {
        log("Orvane: embedding model not ready yet — indexing will run once it is");
        setWaiting("The embedding model is not ready yet — indexing will run once it is.");
        scheduleEmbedderRecheck();
        return;
    }
    if (stored && *stored != pass.embedder->id()) {
        log("Orvane: index was built by ", *stored, " but ", pass.embedder->id(),
            " is live — waiting for the embedder swap");
        setWaiting("The index was built by another embedding model — indexing waits until it is in use.");
        scheduleEmbedderRecheck();
        return;
    }
    pass.volumes = options_.volumeProbe();
    scanLinkedFolders(pass);
    if (!checkpoint(pass)) checkLooseFiles(pass);
    if (!checkpoint(pass)) backfillFingerprints(pass);
    if (!checkpoint(pass) && readSetting(settings_, Settings::indexAudioVideo)) {
        pass.media = store_.readingFacet().transcriptionPendingFiles(options_.mediaFilesPerPass);
    }
    if (pass.looksPutOff) {
        // The files this pass had no time to look for are looked for by the next.
        std::lock_guard hold(state_->lock);
        state_->pendingRun = true;
    }
    if (checkpoint(pass)) return;
    pass.reachedWork = true;
    workLoop(pass);
    // A document that ran out of time gets its second try a while later, when
    // whatever held the machine up may be over; its row says it waits for it.
    if (pass.leftForRetry) scheduleRetry();
    if (!pass.media.empty() && !checkpoint(pass)) runMediaPass(pass);
}

void Indexer::scheduleRetry() {
    if (state_->retryScheduled || state_->shuttingDown.load()) return;
    state_->retryScheduled = true;
    queue_->asyncAfter(options_.retryDelay, [this] {
        state_->retryScheduled = false;
        requestRun(false);
    });
}

// ---- Loose files ----

void Indexer::checkLooseFiles(Pass& pass) {
    const auto files = store_.filesFacet().looseFiles();
    for (const auto& file : files) pass.loosePaths.insert(file.path);
    {
        std::lock_guard hold(state_->lock);
        pass.forced = std::move(state_->forcedRereads);
        state_->forcedRereads.clear();
    }
    for (const auto& file : files) {
        if (checkpoint(pass)) break;
        try {
            checkLooseFile(pass, file);
        } catch (const std::exception& error) {
            log("Orvane: skipped ", FileFacts::displayName(file.path), " while checking files: ", error.what());
        }
        if (pass.checks.size() >= kFileChecksPerStoreCall) recordChecks(pass);
    }
    recordChecks(pass);
}

void Indexer::recordChecks(Pass& pass) {
    for (const auto& changed : store_.filesFacet().recordFileChecks(pass.checks)) {
        if (changed.missing || changed.hidden) state_->passMutated = true;
    }
    pass.checks.clear();
}

void Indexer::checkLooseFile(Pass& pass, const FileMeta& file) {
    if (pass.volumes->mountIsDead(file.path) || FileFacts::isSystemPath(file.path)) {
        pass.checks.push_back({.fileId = file.id, .missing = true});
        state_->passMutated = true;
        return;
    }
    // Where the file was, most of the time: its status says so, and is the one needed below.
    auto disk = FileFacts::stat(file.path);
    // A folder (or a device, a FIFO) now at the path is not the file: the file went away.
    if (disk && !disk->regular) disk.reset();
    const auto current = disk ? std::optional<std::string>(file.path) : lookFor(pass, file, pass.bookmarks);
    if (!current) {
        pass.checks.push_back({.fileId = file.id, .missing = true});
        return;
    }
    if (*current != file.path) disk = FileFacts::stat(*current);
    pass.seenIds.push_back(file.id);
    FileMeta row = file;
    row.path = *current;
    pass.rows[*current] = row;
    const auto volume = pass.volumes->volumeInfo(*current);
    pass.checks.push_back({.fileId = file.id,
                           .missing = false,
                           .hidden = pass.hidden.isHidden(*current),
                           .volumeUUID = volume.uuid,
                           .volumeName = volume.name,
                           .volumeRemovable = volume.removable,
                           .modified = disk && disk->regular ? disk->mtime : 0});
    if (!disk || !disk->regular) return;
    const bool changed = disk->mtime != file.mtime || disk->size != file.size;
    if (!(changed || pass.forced.contains(file.id)) || pass.addedByScan.contains(file.id)) return;
    if (isMedia(*current)) {
        store_.readingFacet().setFileTranscriptionPending(file.id, true).ignoreFailure();
        return;
    }
    // Only a row waiting to be read again (modification time 0) can be waiting for its second try.
    // Which rows are is asked once a pass: a library's files that were never read are waiting
    // to be read as well, and asking for each of them held up the start of their first pass.
    if (file.mtime == 0 && !pass.waitingForRetry) pass.waitingForRetry = store_.filesFacet().fileIdsSkippedFor(kReadRetryReason);
    const bool lastTry = file.mtime == 0 && pass.waitingForRetry->contains(file.id);
    pass.work.push_back(
        WorkItem{0, *current, disk->mtime, disk->size, disk->ctime, FileFacts::kind(*current), lastTry});
}

namespace {

// What a vanished file's surroundings are like: the nearest folder above it
// that exists, with its identity and the time its entries last changed. It
// changes when something comes or goes in that folder, when the folder is made
// again, or when the volume that held it is mounted again.
std::string surroundings(const std::string& path) {
    for (fs::path folder = fs::path(path).parent_path(); !folder.empty(); folder = folder.parent_path()) {
        struct statx sx {};
        if (::statx(AT_FDCWD, folder.c_str(), 0, STATX_INO | STATX_MTIME, &sx) == 0) {
            return folder.string() + "\n" + std::to_string(sx.stx_dev_major) + ":" + std::to_string(sx.stx_dev_minor) +
                   ":" + std::to_string(sx.stx_ino) + ":" + std::to_string(sx.stx_mtime.tv_sec) + "." +
                   std::to_string(sx.stx_mtime.tv_nsec);
        }
        if (folder == folder.root_path()) break;
    }
    return {};
}

}  // namespace

std::optional<std::string> Indexer::locate(Pass& pass, const FileMeta& file) {
    if (const auto disk = FileFacts::stat(file.path); disk && disk->regular) return file.path;
    // Gone while the pass ran: what the pass listed before may not hold it yet.
    Bookmark::Search afresh;
    return lookFor(pass, file, afresh);
}

std::optional<std::string> Indexer::lookFor(Pass& pass, const FileMeta& file, Bookmark::Search& search) {
    // A look walks the disk: one already made in vain is made again only once
    // the file's surroundings have changed.
    const std::string around = surroundings(file.path);
    if (const auto looked = state_->lookedFor.find(file.id); looked != state_->lookedFor.end() && looked->second == around) {
        return std::nullopt;
    }
    if (pass.lookTime >= options_.lookBudget) {
        pass.looksPutOff = true;
        return std::nullopt;
    }
    const TimePoint started = options_.clock();
    const auto outOfTime = [&] { return pass.lookTime + (options_.clock() - started) >= options_.lookBudget; };
    std::optional<std::string> found;
    bool cutShort = false;
    if (const auto bookmark = store_.filesFacet().fileBookmark(file.id)) {
        const auto resolved = search.resolve(*bookmark, Bookmark::kSearchLimit, outOfTime);
        cutShort = search.cutShort();
        const auto disk = resolved ? FileFacts::stat(resolved->path) : std::nullopt;
        if (disk && disk->regular) {
            const std::string path = FileFacts::canonicalOrPlain(resolved->path);
            state_->passMutated = true;
            store_.filesFacet().moveFile(file.id, 0, path, FileFacts::displayName(path));
            index_.updatePath(file.id, path);
            if (resolved->stale) {
                if (auto fresh = Bookmark::make(path)) store_.filesFacet().setFileBookmark(file.id, *fresh).ignoreFailure();
            }
            found = path;
        }
    }
    // An empty file is like every other empty file: a hunt would only guess.
    if (!found && file.size >= 1) found = hunt(pass, file);
    pass.lookTime += options_.clock() - started;
    if (found) {
        state_->lookedFor.erase(file.id);
    } else if (cutShort) {
        pass.looksPutOff = true;
    } else {
        state_->lookedFor[file.id] = around;
    }
    return found;
}

std::optional<std::string> Indexer::hunt(Pass& pass, const FileMeta& file) {
    const std::string folder = fs::path(file.path).parent_path().string();
    auto cached = pass.huntCache.find(folder);
    if (cached == pass.huntCache.end()) {
        std::vector<Pass::HuntCandidate> candidates;
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const std::string path = it->path().string();
            if (FileFacts::lastComponent(path).starts_with(".")) continue;
            const auto disk = FileFacts::stat(path);
            if (!disk || !disk->regular) continue;
            candidates.push_back({path, disk->size, disk->mtime, disk->ctime});
        }
        cached = pass.huntCache.emplace(folder, std::move(candidates)).first;
    }
    for (const auto& candidate : cached->second) {
        if (candidate.size != file.size || candidate.mtime != file.mtime || candidate.ctime != file.ctime) continue;
        if (pass.loosePaths.contains(candidate.path) || pass.claimed.contains(candidate.path)) continue;
        pass.claimed.insert(candidate.path);
        state_->passMutated = true;
        store_.filesFacet().moveFile(file.id, 0, candidate.path, FileFacts::displayName(candidate.path));
        index_.updatePath(file.id, candidate.path);
        if (auto fresh = Bookmark::make(candidate.path)) store_.filesFacet().setFileBookmark(file.id, *fresh).ignoreFailure();
        return candidate.path;
    }
    return std::nullopt;
}

// ---- Fingerprints ----

void Indexer::backfillFingerprints(Pass& pass) {
    auto candidates = store_.fingerprintsFacet().filesMissingFingerprint(kFingerprintsPerPass);
    std::set<std::string> queued;
    for (const auto& item : pass.work) queued.insert(item.path);
    std::erase_if(candidates, [&](const auto& entry) { return queued.contains(entry.second); });
    int recorded = 0;
    for (const auto& [id, path] : candidates) {
        if (checkpoint(pass)) return;
        if (pass.volumes->mountIsDead(path)) continue;
        // Opening a FIFO or a device to hash it would block the pass for good.
        const auto disk = FileFacts::stat(path);
        if (!disk || !disk->regular) continue;
        const auto fingerprint = Fingerprint::compute(path);
        if (!fingerprint) continue;
        store_.fingerprintsFacet().setFileFingerprint(id, *fingerprint).ignoreFailure();
        const auto volume = pass.volumes->volumeInfo(path);
        // Recorded only once this machine is registered; the store checks that.
        store_.devicesFacet().recordSelfPresence(*fingerprint, volume.uuid, volume.name, volume.removable, secondsSince1970()).ignoreFailure();
        ++recorded;
    }
    if (recorded > 0 && candidates.size() == static_cast<std::size_t>(kFingerprintsPerPass)) {
        std::lock_guard hold(state_->lock);
        state_->pendingRun = true;
    }
}

void Indexer::recordFingerprint(Pass& pass, std::int64_t fileId, const std::string& path) {
    const auto fingerprint = Fingerprint::compute(path);
    if (!fingerprint) return;
    store_.fingerprintsFacet().setFileFingerprint(fileId, *fingerprint).ignoreFailure();
    const auto volume = pass.volumes->volumeInfo(path);
    store_.devicesFacet().recordSelfPresence(*fingerprint, volume.uuid, volume.name, volume.removable, secondsSince1970()).ignoreFailure();
}

// ---- Reading files ----

void Indexer::workLoop(Pass& pass) {
    if (pass.work.empty()) return;
    const int total = static_cast<int>(pass.work.size());
    report(IndexingProgress{IndexingProgress::Phase::indexing, 0, total, ""});
    ReadPool& readers = *state_->readers;
    readers.begin(pass.work.size(), [this, &pass](std::size_t i, ExtractionWorker& worker, CrashSentinel& marker) {
        return prepareRead(pass, pass.work[i], worker, marker);
    }, [&pass](std::size_t i) { return pass.work[i].size >= kLongFileBytes; });
    WriteBatch batch;
    for (int i = 0; i < total; ++i) {
        if (checkpoint(pass)) break;
        const WorkItem& item = pass.work[i];
        const std::string name = FileFacts::displayName(item.path);
        report(IndexingProgress{IndexingProgress::Phase::indexing, i, total, name});
        PreparedRead read = readers.take(static_cast<std::size_t>(i));
        for (const std::string& line : read.logLines) logLine(line);
        bool waiting = false;
        try {
            if (read.error) {
                // The file stays as it was stored; the next pass tries it again.
                log("Orvane: skipped ", name, ": ", *read.error);
            } else if (read.crashed) {
                storeWrites(pass, batch);
                finishWrites(pass);
                storeCrashed(pass, item);
            } else if (read.vanished) {
                storeWrites(pass, batch);
                finishWrites(pass);
                followVanished(pass, item);
            } else if (!read.leftWaiting) {
                addWrite(pass, batch, i, std::move(read));
                waiting = true;
            }
        } catch (const std::exception& error) {
            log("Orvane: skipped ", name, ": ", error.what());
        }
        if (!waiting) report(IndexingProgress{IndexingProgress::Phase::indexing, i + 1, total, name});
        // Written together while the readers keep ahead; at once when the loop
        // would otherwise wait for them. While the readers keep ahead, a writer
        // still busy with the batch before is not waited for until the next is full.
        const bool waitsForReaders = i + 1 == total || !readers.ready(static_cast<std::size_t>(i + 1));
        const bool full = batch.writes.size() >= (writerIsFree(pass) ? kFilesPerWrite : kFilesPerBusyWrite);
        if (waitsForReaders || full) storeWrites(pass, batch);
    }
    // A loop left at a checkpoint still stores the files it has read.
    storeWrites(pass, batch);
    finishWrites(pass);
    readers.end();
}

PreparedRead Indexer::prepareRead(Pass& pass, const WorkItem& item, ExtractionWorker& worker, CrashSentinel& marker) {
    using Status = WorkerResult::Status;
    using Kind = TextExtractor::Outcome::Kind;
    const std::string name = FileFacts::displayName(item.path);
    PreparedRead read;
    {
        std::lock_guard hold(state_->sentinelLock);
        if (sentinel_->strikes(item.path) >= CrashSentinel::strikeLimit) {
            read.crashed = true;
            return read;
        }
    }
    read.timeout = pass.overrunsSeen.load() < options_.overrunsBeforeShortLimit ? options_.extractionSeconds
                                                                               : options_.shortExtractionSeconds;
    if (item.lastTry) read.timeout *= kReadRetryFactor;
    // The reader runs in the worker: a crash there is seen at once and struck
    // here, so no in-flight marker covers the wait (a kill of this process
    // meanwhile says nothing about the file).
    std::function<TimePoint()> clock = options_.clock;
    if (options_.readClock) clock = [this, path = item.path] { return options_.readClock(path); };
    worker.setClock(clock);
    if (options_.processorClock) worker.setProcessorClock(options_.processorClock);
    if (options_.helperClock) worker.setHelperClock(options_.helperClock);
    for (;;) {
        read.result = worker.extract(item.path, read.timeout, state_->readers->stopFlag());
        if (read.result.status != Status::crashed) break;
        // The worker died without taking the process along: that is the strike a
        // crash of the process would have earned at the next launch.
        std::int64_t strikes;
        {
            std::lock_guard hold(state_->sentinelLock);
            strikes = sentinel_->addStrike(item.path);
        }
        note(read.logLines, "Orvane: reading ", name, " failed: ", read.result.detail, " (strike ", strikes, " of ",
             CrashSentinel::strikeLimit, ")");
        if (strikes >= CrashSentinel::strikeLimit) {
            read.crashed = true;
            return read;
        }
    }
    const WorkerResult& result = read.result;
    if (result.status == Status::unavailable || result.status == Status::cancelled) {
        // Nothing was learnt about the file; it stays waiting for the next pass.
        note(read.logLines, "Orvane: could not read ", name, ": ", result.detail);
        read.leftWaiting = true;
        return read;
    }
    if (result.status == Status::timedOut) pass.overrunsSeen.fetch_add(1);
    // A reader that found nothing where the file was: it went away after it was
    // selected, and that is no fault of the file.
    const bool text = result.status == Status::finished && result.outcome.kind == Kind::text;
    if (!text && !FileFacts::exists(item.path)) {
        read.vanished = true;
        return read;
    }
    // The file's budget covers its image features too; a file that already
    // overran has none left for them.
    if (result.status == Status::finished && isImage(item.path)) {
        const double left = std::max(read.timeout - result.processorSeconds, 0.0);
        if (!readImageFeature(worker, item, left, read.feature, read.logLines)) {
            read.leftWaiting = true;
            return read;
        }
    }
    if (text) {
        // From here on this process works with what the file held: a crash now
        // is the file's doing, and the marker says so at the next launch.
        marker.begin(item.path);
        Chunker::Cut cut = Chunker::cut(result.outcome.text, result.outcome.pages);
        read.pieces = std::move(cut.pieces);
        read.piecesHoldEveryWord = cut.holdEveryWord;
        // Lent to the embedder and given back: a file's text is held once.
        std::vector<std::string> texts;
        texts.reserve(read.pieces.size());
        for (auto& piece : read.pieces) texts.push_back(std::move(piece.text));
        read.embedded = pass.embedder->embedDocumentsReportingTimeouts(texts);
        for (std::size_t k = 0; k < texts.size(); ++k) read.pieces[k].text = std::move(texts[k]);
        pass.embedder->addFileContext(read.embedded.vectors);
        marker.abandon();
    }
    const bool unread = result.status == Status::finished && (result.outcome.kind == Kind::permissionDenied ||
                                                               result.outcome.kind == Kind::notDownloaded);
    // The reader's own, when it read the whole file; otherwise the file is read again for it.
    if (!unread) read.fingerprint = result.fingerprint ? result.fingerprint : Fingerprint::compute(item.path);
    return read;
}

void Indexer::addWrite(Pass& pass, WriteBatch& batch, int index, PreparedRead read) {
    using Kind = TextExtractor::Outcome::Kind;
    using Status = WorkerResult::Status;
    const WorkItem& item = pass.work[static_cast<std::size_t>(index)];
    FileWrite write;
    write.folderId = item.folderId;
    write.path = item.path;
    write.name = FileFacts::displayName(item.path);
    write.mtime = item.mtime;
    write.size = item.size;
    write.ctime = item.ctime;
    write.modified = item.mtime;
    write.kind = item.kind;
    write.listedOnly = true;
    if (read.result.status == Status::timedOut) {
        ++pass.overruns;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.0f", read.timeout);
        if (item.lastTry) {
            log("Orvane: extraction of ", write.name, " overran ", seconds, "s again (", read.result.detail,
                ") — skipped (", pass.overruns, " this pass)");
            write.skipReason = "extractionTimedOut";
        } else {
            // The time ran out, maybe for a machine busy with other work: the
            // file is read again, with twice the time, by a pass a while later.
            log("Orvane: extraction of ", write.name, " overran ", seconds, "s (", read.result.detail,
                ") — it will be read again (", pass.overruns, " this pass)");
            write.skipReason = kReadRetryReason;
            write.mtime = 0;
            pass.leftForRetry = true;
        }
    } else {
        auto& outcome = read.result.outcome;
        if (auto reason = outcome.skipReason()) write.skipReason = std::string(*reason);
        if (outcome.kind == Kind::permissionDenied || outcome.kind == Kind::notDownloaded) write.mtime = 0;
        if (outcome.kind == Kind::text) {
            write.content = std::move(outcome.text);
            auto& vectors = read.embedded.vectors;
            for (std::size_t k = 0; k < read.pieces.size() && k < vectors.size(); ++k) {
                if (!vectors[k]) continue;
                std::optional<int> locator;
                if (read.pieces[k].locator) locator = static_cast<int>(*read.pieces[k].locator);
                write.chunks.push_back({std::move(read.pieces[k].text), std::move(*vectors[k]), locator});
            }
            // A piece left without a vector is not stored, nor its words.
            write.chunksHoldEveryWord = read.piecesHoldEveryWord && write.chunks.size() == read.pieces.size();
            if (read.embedded.timedOut) {
                // Stored as read, the file would stay without those chunks for
                // good; modification time 0 brings it back to the next pass.
                log("Orvane: embedding of ", write.name, " timed out — it will be read again");
                write.skipReason = "embeddingTimedOut";
                write.mtime = 0;
            }
        }
    }
    write.imageFeature = std::move(read.feature);
    write.fingerprint = std::move(read.fingerprint);
    if (write.fingerprint) {
        // Recorded only once this machine is registered; the store checks that.
        const auto volume = pass.volumes->volumeInfo(write.path);
        write.volumeUUID = volume.uuid;
        write.volumeName = volume.name;
        write.volumeRemovable = volume.removable;
        write.presenceTime = secondsSince1970();
    }
    // Confirmed as it is written; the pass's end takes the confirmation back if it does not complete.
    write.checkedAt = pass.start;
    batch.indices.push_back(index);
    batch.writes.push_back(std::move(write));
}

void Indexer::storeWrites(Pass& pass, WriteBatch& batch) {
    // Made while the writer may still be busy with the batch before.
    if (!batch.writes.empty() && !pass.diskFull) batch.words = FilesFacet::wordsOfChunks(batch.writes);
    WriteBatch landed = landWrites(pass);
    // A file the store refused may be the first sign of a full disk: the batch
    // before is then made searchable (and logged) before anything more is sent.
    const bool refusals = landed.failure || std::ranges::any_of(landed.stored, [](const auto& file) { return !file; });
    if (refusals) {
        applyWrites(pass, landed);
        landed = {};
    }
    // After a write refused for want of space the pass ends; these files wait
    // for a later pass, as they would had the pass stopped before reading them.
    if (!batch.writes.empty() && !pass.diskFull) {
        state_->passMutated = true;
        pass.writing = std::move(batch);
        auto promise = std::make_shared<std::promise<std::vector<std::optional<StoredFile>>>>();
        pass.written = promise->get_future();
        state_->writer->async([this, &pass, promise] {
            try {
                promise->set_value(store_.filesFacet().replaceFiles(pass.writing.writes, pass.writing.words));
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
    }
    batch = {};
    // The writer keeps writing while the files written before become searchable.
    applyWrites(pass, landed);
}

void Indexer::finishWrites(Pass& pass) {
    WriteBatch landed = landWrites(pass);
    applyWrites(pass, landed);
}

bool Indexer::writerIsFree(const Pass& pass) {
    return !pass.written.valid() || pass.written.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

Indexer::WriteBatch Indexer::landWrites(Pass& pass) {
    if (!pass.written.valid()) return {};
    std::vector<std::optional<StoredFile>> stored;
    std::optional<std::string> failure;
    try {
        stored = pass.written.get();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // Only now: the writer reads the batch until its result is set.
    WriteBatch batch = std::move(pass.writing);
    pass.writing = {};
    stored.resize(batch.writes.size());
    batch.stored = std::move(stored);
    batch.failure = std::move(failure);
    return batch;
}

void Indexer::applyWrites(Pass& pass, WriteBatch& batch) {
    const int total = static_cast<int>(pass.work.size());
    if (batch.failure) {
        // The rows keep what they had; the next pass tries the files again.
        for (const auto& write : batch.writes) log("Orvane: skipped ", write.name, ": ", *batch.failure);
    }
    for (std::size_t k = 0; k < batch.writes.size(); ++k) {
        const FileWrite& write = batch.writes[k];
        if (!batch.stored[k]) {
            // The row keeps what it had, so the file is read again by a later pass.
            if (!stopsForFullDisk(pass)) log("Orvane: could not store ", write.name, " in the index");
        } else if (batch.stored[k]->unlisted) {
            // Removed from the library while it was read: nothing to index.
            std::lock_guard hold(state_->sentinelLock);
            sentinel_->end(write.path);
        } else {
            const auto& file = *batch.stored[k];
            pass.seenIds.push_back(file.fileId);
            if (write.checkedAt) pass.checkedByWrite.insert(file.fileId);
            index_.removeFile(file.fileId);
            for (std::size_t c = 0; c < write.chunks.size() && c < file.chunkIds.size(); ++c) {
                index_.append(file.chunkIds[c], file.fileId, write.path, write.chunks[c].vector);
            }
            // The store call dropped the file's old feature, whatever the outcome.
            if (write.imageFeature && options_.visualIndex) {
                options_.visualIndex->append(file.fileId, write.path, *write.imageFeature);
            }
            std::lock_guard hold(state_->sentinelLock);
            sentinel_->end(write.path);
        }
        report(IndexingProgress{IndexingProgress::Phase::indexing, batch.indices[k] + 1, total, write.name});
    }
}

void Indexer::storeCrashed(Pass& pass, const WorkItem& item) {
    const std::string name = FileFacts::displayName(item.path);
    state_->passMutated = true;
    const auto stored = store_.filesFacet().replaceFiles({FileWrite{.folderId = item.folderId,
                                                       .path = item.path,
                                                       .name = name,
                                                       .mtime = item.mtime,
                                                       .size = item.size,
                                                       .ctime = item.ctime,
                                                       .kind = item.kind,
                                                       .listedOnly = true}})
                            .front();
    if (stored && stored->unlisted) return;  // removed from the library meanwhile
    if (stored) {
        store_.readingFacet().setFileSkipReason(stored->fileId, "crashed").ignoreFailure();
        pass.seenIds.push_back(stored->fileId);
        pass.checkedByWrite.erase(stored->fileId);
        index_.removeFile(stored->fileId);
    } else if (stopsForFullDisk(pass)) {
        return;
    }
    log("Orvane: skipping ", name, " — it crashed the app ", CrashSentinel::strikeLimit, " times");
}

void Indexer::followVanished(Pass& pass, const WorkItem& item) {
    const std::string name = FileFacts::displayName(item.path);
    FileMeta file;
    if (const auto row = pass.rows.find(item.path); row != pass.rows.end()) {
        file = row->second;
    } else if (const auto id = store_.filesFacet().fileId(item.path)) {
        file = FileMeta{*id, item.path, 0, item.size, item.ctime};
    } else {
        return;
    }
    // The missing-file way of the loose-file check: its bookmark or its folder
    // may know where it went.
    if (const auto current = locate(pass, file)) {
        log("Orvane: ", name, " moved while it was waiting to be read — it is read at its new place next");
        std::lock_guard hold(state_->lock);
        state_->pendingRun = true;
        return;
    }
    log("Orvane: ", name, " went away before it could be read — marked missing");
    if (store_.filesFacet().setFileMissing(file.id, true)) state_->passMutated = true;
    std::erase(pass.seenIds, file.id);
}

}  // namespace orvane
