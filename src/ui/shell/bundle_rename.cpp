/*
 * Works out from a path whether a folder under the former name should take the new one, and at
 * launch does no more than log the answer. The overload without arguments finds the running
 * program's folder and passes it to the other one, which gives decide a real file-system probe.
 * decide itself touches no disk, since it asks about the target through the callback. Nothing here
 * moves a file or runs the string relaunchCommand builds.
 */
#include "ui/shell/bundle_rename.h"

#include "base/log.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace orvane {

namespace {
// Locations a copy runs from without being installed there: a quarantined copy
// at a randomised place, a mounted disk or other volume, a temporary folder.
constexpr std::string_view kTranslocated = "/AppTranslocation/";
constexpr std::string_view kVolumes = "/Volumes/";
constexpr std::string_view kTemporary = "/private/var/folders/";
}  // namespace

BundleRename::Decision BundleRename::decide(std::string_view bundlePath, bool qaIndexIsolated,
                                            const std::function<bool(const std::string&)>& targetExists) {
    Decision decision;
    if (qaIndexIsolated) return decision;
    std::string_view path = bundlePath;
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // An exact match on the last path component, so a program in an ordinary folder stops here and
    // the target is never probed.
    if (name != kFormerName) return decision;
    if (path.find(kTranslocated) != std::string_view::npos || path.starts_with(kVolumes) ||
        path.starts_with(kTemporary)) {
        return decision;
    }
    const std::string_view parent = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    // For "/Applications/Orvane Pellam.app/" the trailing slash is gone by now, the parent is
    // "/Applications" and the target becomes "/Applications/Orvane.app".
    std::string target = std::string(parent) + "/" + kNewName;
    decision.kind = targetExists(target) ? Decision::Kind::targetExists : Decision::Kind::rename;
    decision.target = std::move(target);
    return decision;
}

std::string BundleRename::shellQuoted(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            // Closes the quotes, adds an escaped quote and opens them again: it's becomes
            // 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

std::string BundleRename::relaunchCommand(long pid, std::string_view programPath) {
    // kill -0 sends no signal and only tests that the process can be signalled; exec then replaces
    // the waiting shell with the program.
    return "while kill -0 " + std::to_string(pid) + " 2>/dev/null; do sleep 0.2; done; exec " +
           shellQuoted(programPath);
}

void BundleRename::renameIfNeeded() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return;
    renameIfNeeded(program.parent_path().string(), std::getenv("ORVANE_QA_INDEX_DIR") != nullptr);
}

void BundleRename::renameIfNeeded(std::string_view bundlePath, bool qaIndexIsolated) {
    const Decision decision = decide(bundlePath, qaIndexIsolated, [](const std::string& target) {
        std::error_code ignored;
        // symlink_status does not follow links, so a dangling link at the target still counts as
        // present. A failed lookup counts as absent.
        return std::filesystem::exists(std::filesystem::symlink_status(target, ignored));
    });
    switch (decision.kind) {
    case Decision::Kind::leaveAlone: return;
    case Decision::Kind::targetExists: log("Orvane: not renaming — ", kNewName, " already exists"); return;
    case Decision::Kind::rename:
        log("Orvane: not renaming ", kFormerName, " — installed copies are left where they are on this system");
        return;
    }
}

}  // namespace orvane
