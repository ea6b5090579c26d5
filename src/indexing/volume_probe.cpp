/*
 * Tells a pass whether the volume under a path answers, and looks up that volume's facts.
 * mountIsDead compares the path with the declared mount points, then gives a removable or network
 * mount one timed probe on a background thread; deadMounts_ and probedMounts_ keep the outcome for
 * later calls. volumeInfo has a cache of its own and does not consult those sets. No lock guards
 * the members, so calls must not overlap.
 */
#include "indexing/volume_probe.h"

#include "base/background_threads.h"
#include "base/log.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

#include <pthread.h>
#include <sys/stat.h>

namespace orvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kProbeThreadName = "orvane.mount-pr";  // the kernel keeps 15 characters

}  // namespace

VolumeProbe::VolumeProbe(std::vector<MountEntry> table, std::vector<std::string> declared, Probe probe,
                         double probeSeconds, Facts facts)
    : table_(std::move(table)), declared_(std::move(declared)), probe_(std::move(probe)), probeSeconds_(probeSeconds), facts_(std::move(facts)) {
    if (!probe_) {
        probe_ = [](const std::string& mountPoint) {
            // The result is dropped on purpose: an error is an answer too, and what counts is that
            // the call returns.
            struct stat st {};
            ::stat(mountPoint.c_str(), &st);
        };
    }
    if (!facts_) {
        facts_ = [](const std::string& path) { return Volumes::info(path); };
    }
}

bool VolumeProbe::mountIsDead(const std::string& path) {
    const MountEntry* mount = mountHolding(table_, path);
    std::string mountPoint;
    // With /media/usb expected (10 characters) and only / found (1), the volume is missing. Once
    // it is mounted the lengths are equal and the checks below decide.
    if (auto expected = expectedMountPoint(path, declared_);
        expected && (!mount || mount->mountPoint.size() < expected->size())) {
        // The folder where the volume would be mounted exists on the disk
        // below it, but the volume is not there: its files are offline.
        if (deadMounts_.insert(*expected).second) {
            log("Orvane: volume ", *expected, " is not mounted — treating its files as offline this pass");
        }
        return true;
    }
    if (!mount || mount->mountPoint == "/" || !(mount->removable || mount->network)) return false;
    mountPoint = mount->mountPoint;
    // This must come before the insert below: a mount that failed its probe is in both sets, and
    // the insert alone would report it as alive.
    if (deadMounts_.contains(mountPoint)) return true;
    if (!probedMounts_.insert(mountPoint).second) return false;

    struct Shared {
        std::mutex lock;
        std::condition_variable answered;
        bool done = false;
    };
    auto shared = std::make_shared<Shared>();
    ++probesStarted_;
    // The thread owns what it uses: a probe that hangs keeps hanging without
    // holding anything of the pass.
    BackgroundThreads::start([shared, probe = probe_, mountPoint] {
        pthread_setname_np(pthread_self(), kProbeThreadName);
        probe(mountPoint);
        // Taken after the probe returns; held during it, the lock would keep the waiting side from
        // ever timing out.
        std::lock_guard hold(shared->lock);
        shared->done = true;
        shared->answered.notify_all();
    });
    std::unique_lock hold(shared->lock);
    const auto limit = std::chrono::duration<double>(probeSeconds_ > 0 ? probeSeconds_ : 0);
    if (shared->answered.wait_for(hold, limit, [&] { return shared->done; })) return false;
    log("Orvane: volume ", mountPoint, " is not answering — treating its files as offline this pass");
    deadMounts_.insert(mountPoint);
    return true;
}

Volumes::Info VolumeProbe::volumeInfo(const std::string& path) {
    // Files of one folder share an entry, so /a/x and /a/y cost one call to facts_.
    const std::string key = fs::path(path).parent_path().string();
    if (auto found = volumeFacts_.find(key); found != volumeFacts_.end()) return found->second;
    auto info = facts_(path);
    volumeFacts_.emplace(key, info);
    return info;
}

}  // namespace orvane
