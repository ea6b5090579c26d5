#pragma once
// The mount table: the mounts of this process's mount namespace as
// /proc/self/mountinfo lists them, with whether each is removable or on another
// machine, and the mount points /etc/fstab declares.

#include <optional>
#include <string>
#include <vector>

namespace orvane {

struct MountEntry {
    std::string mountPoint;
    std::string fsType;
    std::string source;       // the device or share
    unsigned major = 0;       // device numbers of the mounted file system
    unsigned minor = 0;
    bool removable = false;   // a removable or hot-pluggable disk
    bool network = false;     // a network or user-space remote file system
};

// The mounts of this process's mount namespace, from /proc/self/mountinfo.
std::vector<MountEntry> readMountTable();
// The entry whose mount point holds `path` (the longest matching one); the paths
// are compared as given, so callers pass absolute, normalised paths.
const MountEntry* mountHolding(const std::vector<MountEntry>& table, const std::string& path);
// The mount points /etc/fstab declares.
std::vector<std::string> readDeclaredMountPoints();
// Where the volume holding `path` is meant to be mounted: the most specific
// declared mount point above it (the root excepted), else the folder of a volume
// in a desktop session's media folder ("/media/<user>/<name>",
// "/run/media/<user>/<name>"); absent when neither applies.
std::optional<std::string> expectedMountPoint(const std::string& path, const std::vector<std::string>& declared);

}  // namespace orvane
