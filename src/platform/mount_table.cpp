/*
 * Parses two system text files line by line, the kernel's list of current mounts and the fstab of
 * declared ones, skipping lines that lack the needed fields. readMountTable classifies each mount
 * as it builds the entry, asking sysfs about block devices. mountHolding and expectedMountPoint
 * then search such lists by path prefix without touching the disk: the first finds where a path is
 * mounted now, the second where its volume belongs. An unreadable file gives an empty list.
 */
#include "platform/mount_table.h"

#include "base/atomic_file.h"
#include "base/text.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>

namespace orvane {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxMountInfoBytes = 16 * 1024 * 1024;

// File systems whose files live on another machine, or behind a user-space
// daemon that may stop answering.
bool isNetworkFileSystem(const std::string& type) {
    static const std::set<std::string> kTypes = {"nfs",  "nfs4", "cifs", "smb3", "smbfs", "9p",  "afs",
                                                 "ceph", "glusterfs", "davfs", "ncpfs", "sshfs", "coda"};
    // Every FUSE type counts, even fuseblk over a local disk, so readMountTable never marks such a
    // mount removable.
    return kTypes.contains(type) || type.starts_with("fuse.") || type == "fuse" || type == "fuseblk";
}

// mountinfo writes space, tab, newline and backslash as three octal digits.
std::string unescapeOctal(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Three characters must follow the backslash; a shorter or non-octal sequence is copied as
        // it stands.
        if (text[i] == '\\' && i + 3 < text.size()) {
            const auto digits = text.substr(i + 1, 3);
            if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string_view::npos) {
                // For "\040" this gives 0 * 64 + 4 * 8 + 0 = 32, a space.
                out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

bool blockDeviceIsRemovable(unsigned major, unsigned minor) {
    const fs::path device = "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    std::error_code error;
    // The sysfs entry is a link; its resolved path names the buses the device hangs on, which the
    // "/usb" test needs.
    const auto real = fs::canonical(device, error);
    if (error) return false;
    // USB disks often say "not removable", yet they come and go.
    if (real.string().find("/usb") != std::string::npos) return true;
    // A partition's folder has no "removable" file of its own, so its parent, the whole disk, is
    // tried next. The first readable file decides.
    for (const auto& candidate : {real / "removable", real.parent_path() / "removable"}) {
        std::string flag;
        if (readWholeFile(candidate.string(), flag, 16)) return trimmedWhitespace(flag) == "1";
    }
    return false;
}

bool isBelow(const std::string& path, const std::string& folder) {
    if (folder == "/") return path.starts_with("/");
    // The slash test keeps "/mnt/ab" from counting as below "/mnt/a".
    return path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

}  // namespace

std::vector<MountEntry> readMountTable() {
    std::vector<MountEntry> table;
    std::string text;
    if (!readWholeFile("/proc/self/mountinfo", text, kMaxMountInfoBytes)) return table;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, parent, devices, root, mountPoint, options, field;
        if (!(fields >> id >> parent >> devices >> root >> mountPoint >> options)) continue;
        // A varying number of optional fields comes before the lone "-"; the type and source
        // follow it.
        while (fields >> field && field != "-") {
        }
        MountEntry entry;
        if (!(fields >> entry.fsType >> entry.source)) continue;
        entry.mountPoint = unescapeOctal(mountPoint);
        entry.source = unescapeOctal(entry.source);
        if (std::sscanf(devices.c_str(), "%u:%u", &entry.major, &entry.minor) != 2) continue;
        entry.network = isNetworkFileSystem(entry.fsType);
        // Network mounts and sources outside /dev/ skip the sysfs lookup.
        entry.removable = !entry.network && entry.source.starts_with("/dev/") &&
                          blockDeviceIsRemovable(entry.major, entry.minor);
        table.push_back(std::move(entry));
    }
    return table;
}

// The result points into `table`, so it is valid only while that vector lives unchanged; null when
// no mount point matches.
const MountEntry* mountHolding(const std::vector<MountEntry>& table, const std::string& path) {
    const MountEntry* best = nullptr;
    // Later lines of mountinfo are mounted over earlier ones at the same point.
    for (const auto& entry : table) {
        if (isBelow(path, entry.mountPoint) &&
            (!best || entry.mountPoint.size() >= best->mountPoint.size())) {
            best = &entry;
        }
    }
    return best;
}

std::optional<std::string> expectedMountPoint(const std::string& path, const std::vector<std::string>& declared) {
    std::optional<std::string> best;
    for (const auto& point : declared) {
        // The root would match every absolute path and hide the media folder rule below.
        if (point != "/" && isBelow(path, point) && (!best || point.size() > best->size())) best = point;
    }
    if (best) return best;
    // The places where desktop sessions mount removable media: one folder per
    // user, one per volume.
    for (std::string_view prefix : {"/run/media/", "/media/"}) {
        if (!path.starts_with(prefix)) continue;
        const auto userEnd = path.find('/', prefix.size());
        if (userEnd == std::string::npos || userEnd == prefix.size()) return std::nullopt;
        if (userEnd + 1 >= path.size() || path[userEnd + 1] == '/') return std::nullopt;
        // For "/media/ann/disk/a.txt" userEnd is 10 and the next slash is at 15, giving
        // "/media/ann/disk"; with no further slash the whole path is the mount point.
        return path.substr(0, std::min(path.find('/', userEnd + 1), path.size()));
    }
    return std::nullopt;
}

std::vector<std::string> readDeclaredMountPoints() {
    std::vector<std::string> points;
    std::string text;
    if (!readWholeFile("/etc/fstab", text, kMaxMountInfoBytes)) return points;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string source, point;
        // Entries whose second field is no path, such as swap, drop out here along with comment
        // lines.
        if (!(fields >> source >> point) || source.starts_with("#") || !point.starts_with("/")) continue;
        points.push_back(unescapeOctal(point));
    }
    return points;
}

}  // namespace orvane
