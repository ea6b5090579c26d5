#pragma once
// Per-pass volume facts. A volume that is mounted but does not answer (a
// sleeping network share, a failing USB disk) would block a pass on its first
// file-system call, so before a pass touches files of a removable or network
// mount it asks that mount once, on a thread of its own with a time limit, and
// treats every file of a mount that did not answer as offline for the rest of
// the pass. A removable mount point that is not mounted at all (its folder under
// /media or at a place /etc/fstab names
// still exists, but empty) is offline too, without a probe. The
// root file system and other internal mounts are never probed.
//
// One instance lives for one pass and is used from the indexer's queue only.

#include "platform/mount_table.h"
#include "platform/volumes.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvane {

class VolumeProbe {
public:
    // Asks whether anything exists at a mount point; may hang on a dead volume.
    using Probe = std::function<void(const std::string& mountPoint)>;
    using Facts = std::function<Volumes::Info(const std::string& path)>;

    static constexpr double kProbeSeconds = 10.0;

    // The mount table is read once, here. The defaults stat the mount point and
    // ask Volumes::info.
    explicit VolumeProbe(std::vector<MountEntry> table = readMountTable(),
                         std::vector<std::string> declared = readDeclaredMountPoints(), Probe probe = nullptr,
                         double probeSeconds = kProbeSeconds, Facts facts = nullptr);

    // True when `path` lies on a mount that is not mounted or did not answer.
    bool mountIsDead(const std::string& path);
    // The volume facts of `path`, asked once per folder per pass.
    Volumes::Info volumeInfo(const std::string& path);

    // How many probes this pass started (for the tests of "once per mount").
    int probesStarted() const { return probesStarted_; }

private:
    std::vector<MountEntry> table_;
    std::vector<std::string> declared_;
    Probe probe_;
    double probeSeconds_;
    Facts facts_;
    std::set<std::string> deadMounts_;
    std::set<std::string> probedMounts_;
    std::map<std::string, Volumes::Info> volumeFacts_;
    int probesStarted_ = 0;
};

}  // namespace orvane
