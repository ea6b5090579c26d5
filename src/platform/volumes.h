#pragma once
// The volume that holds a file (its UUID, label and whether it can be
// disconnected) and the volumes mounted now, from the mount table, udev and
// sysfs. Where udev is missing (a container) the /dev/disk links are read
// instead; what neither knows stays absent.

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace orvane {

// Where the volume tables are read; tests point these into a scratch tree and turn udev off.
struct VolumeSources {
    std::filesystem::path mountInfo = "/proc/self/mountinfo";
    std::filesystem::path sysRoot = "/sys";
    std::filesystem::path devRoot = "/dev";
    bool useUdev = true;
};

class Volumes {
public:
    Volumes() = delete;

    struct Info {
        std::optional<std::string> uuid;
        std::optional<std::string> name;
        bool removable = false;
        bool operator==(const Info&) const = default;
    };

    // The volume of the file at `file`. Removable when the disk says so or when
    // it hangs off USB (an external disk); a disk sysfs does not describe counts
    // as fixed. (absent, absent, false) when the file cannot be reached.
    static Info info(const std::filesystem::path& file, const VolumeSources& sources = {});
    // The UUIDs of the mounted block-device volumes; loop devices (disk images,
    // snaps) are skipped, and so are volumes without a UUID. Empty when the
    // mount table cannot be read.
    static std::set<std::string> mountedUUIDs(const VolumeSources& sources = {});
};

}  // namespace orvane
