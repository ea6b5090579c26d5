#pragma once
// BundleRename: copies installed under the application's former name are
// renamed to its current one and restarted from there. On Linux there are no
// application bundles and a package-managed install is never moved, so the
// launch step only decides, and logs when it declines; the rule and the restart
// command are kept for installs that carry a bundle-like folder.

#include <functional>
#include <string>
#include <string_view>

namespace orvane {

struct BundleRename {
    static constexpr const char* kFormerName = "Orvane Pellam.app";
    static constexpr const char* kNewName = "Orvane.app";

    struct Decision {
        enum class Kind {
            leaveAlone,    // not the former name, an isolated self-test, or a location never touched
            targetExists,  // "Orvane.app" is already there: run on under the old name
            rename,        // move to `target` and restart from there
        };
        Kind kind = Kind::leaveAlone;
        std::string target;
    };

    // What to do with the bundle at `bundlePath`. `targetExists` reports
    // whether anything is at a path.
    static Decision decide(std::string_view bundlePath, bool qaIndexIsolated,
                           const std::function<bool(const std::string&)>& targetExists);

    // `text` in single quotes for /bin/sh, each quote inside written as '\''.
    static std::string shellQuoted(std::string_view text);
    // The shell command that waits for process `pid` to end, then starts the
    // program at `programPath` anew.
    static std::string relaunchCommand(long pid, std::string_view programPath);

    // The launch step: applies the rule to the folder holding this program.
    // Installs are never moved on this system; a copy that the rule would rename
    // is left where it is and the reason logged.
    static void renameIfNeeded();
    // The same for the bundle at `bundlePath`.
    static void renameIfNeeded(std::string_view bundlePath, bool qaIndexIsolated);
};

}  // namespace orvane
