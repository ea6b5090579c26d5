#include "platform/volumes.h"

#include "base/text.h"
#include "platform/sysfs_attribute.h"

#include <libudev.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace orvane {

namespace {

// A mount table of thousands of mounts stays far below this.
constexpr std::size_t kMaxMountTableBytes = 8u << 20;
// Loop devices back disk images and snaps, never a volume the user thinks of as a disk.
constexpr unsigned kLoopMajor = 7;

struct Mount {
    dev_t device = 0;
    std::string mountPoint;
    std::string source;
};

// The kernel writes space, tab, newline and backslash in paths as \ooo; udev
// writes unsafe bytes of labels as \xHH.
std::string unescaped(std::string_view text) {
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const char a = text[i + 1], b = text[i + 2], c = text[i + 3];
            if (octal(a) && octal(b) && octal(c)) {
                out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
                i += 3;
                continue;
            }
            if (a == 'x' && hexDigitValue(b) >= 0 && hexDigitValue(c) >= 0) {
                out.push_back(static_cast<char>(hexDigitValue(b) * 16 + hexDigitValue(c)));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::optional<std::string> readCapped(const std::filesystem::path& path, std::size_t cap) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(cap, '\0');
    in.read(text.data(), static_cast<std::streamsize>(cap));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// The mounts of /proc/self/mountinfo: "id parent major:minor root mountpoint
// options [optional fields] - fstype source superoptions".
std::optional<std::vector<Mount>> readMounts(const std::filesystem::path& mountInfo) {
    auto text = readCapped(mountInfo, kMaxMountTableBytes);
    if (!text) return std::nullopt;
    std::vector<Mount> mounts;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> parts;
        for (std::string part; fields >> part;) parts.push_back(std::move(part));
        if (parts.size() < 5) continue;
        unsigned major = 0, minor = 0;
        if (std::sscanf(parts[2].c_str(), "%u:%u", &major, &minor) != 2) continue;
        Mount mount;
        mount.device = makedev(major, minor);
        mount.mountPoint = unescaped(parts[4]);
        for (std::size_t i = 5; i + 2 < parts.size(); ++i) {
            if (parts[i] == "-") {
                mount.source = unescaped(parts[i + 2]);
                break;
            }
        }
        mounts.push_back(std::move(mount));
    }
    return mounts;
}

// Btrfs and some others give their files anonymous device numbers (major 0);
// the block device is then the mount's source.
dev_t blockDevice(const Mount& mount) {
    if (major(mount.device) != 0) return mount.device;
    struct stat st {};
    if (mount.source.rfind("/dev/", 0) == 0 && ::stat(mount.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
        return st.st_rdev;
    }
    return 0;
}

bool isInside(const std::string& path, const std::string& mountPoint) {
    if (mountPoint == "/") return true;
    return path.rfind(mountPoint, 0) == 0 && (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

// The name in `folder` (by-uuid, by-label) whose link leads to `device`.
std::optional<std::string> diskLinkName(const std::filesystem::path& folder, dev_t device) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        struct stat st {};
        if (::stat(it->path().c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == device) {
            return unescaped(it->path().filename().string());
        }
    }
    return std::nullopt;
}

struct Identity {
    std::optional<std::string> uuid;
    std::optional<std::string> label;
};

Identity identity(dev_t device, const VolumeSources& sources) {
    Identity found;
    if (sources.useUdev) {
        if (udev* context = udev_new()) {
            if (udev_device* dev = udev_device_new_from_devnum(context, 'b', device)) {
                auto property = [&](const char* key) -> std::optional<std::string> {
                    const char* value = udev_device_get_property_value(dev, key);
                    if (!value || !*value) return std::nullopt;
                    return std::string(value);
                };
                found.uuid = property("ID_FS_UUID");
                found.label = property("ID_FS_LABEL");
                udev_device_unref(dev);
            }
            udev_unref(context);
        }
    }
    if (!found.uuid) found.uuid = diskLinkName(sources.devRoot / "disk" / "by-uuid", device);
    if (!found.label) found.label = diskLinkName(sources.devRoot / "disk" / "by-label", device);
    return found;
}

// Removable when the disk says so, or when it is attached over USB (an
// external disk is not internal); fixed when sysfs does not know the device.
bool isRemovable(dev_t device, const VolumeSources& sources) {
    const auto link = sources.sysRoot / "dev" / "block" / (std::to_string(major(device)) + ":" + std::to_string(minor(device)));
    std::error_code error;
    auto node = std::filesystem::canonical(link, error);
    if (error) return false;
    auto disk = std::filesystem::exists(node / "partition", error) ? node.parent_path() : node;
    if (readSysfsAttribute(disk / "removable") == "1") return true;
    return disk.string().find("/usb") != std::string::npos;
}

}  // namespace

Volumes::Info Volumes::info(const std::filesystem::path& file, const VolumeSources& sources) {
    std::error_code error;
    const auto canonical = std::filesystem::canonical(file, error);
    struct stat st {};
    if (error || ::stat(canonical.c_str(), &st) != 0) return {};
    dev_t device = st.st_dev;
    if (major(device) == 0) {
        // Find the mount that holds the path: the longest mount point it lies in.
        const auto mounts = readMounts(sources.mountInfo);
        const Mount* best = nullptr;
        for (const auto& mount : mounts.value_or(std::vector<Mount>{})) {
            if (isInside(canonical.string(), mount.mountPoint) &&
                (!best || mount.mountPoint.size() >= best->mountPoint.size())) {
                best = &mount;
            }
        }
        device = best ? blockDevice(*best) : 0;
        if (major(device) == 0) return {};
    }
    const auto id = identity(device, sources);
    return {id.uuid, id.label, isRemovable(device, sources)};
}

std::set<std::string> Volumes::mountedUUIDs(const VolumeSources& sources) {
    std::set<std::string> uuids;
    const auto mounts = readMounts(sources.mountInfo);
    if (!mounts) return uuids;
    std::set<dev_t> seen;
    for (const auto& mount : *mounts) {
        const dev_t device = blockDevice(mount);
        if (major(device) == 0 || major(device) == kLoopMajor || !seen.insert(device).second) continue;
        if (auto uuid = identity(device, sources).uuid) uuids.insert(*uuid);
    }
    return uuids;
}

}  // namespace orvane
