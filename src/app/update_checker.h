#pragma once
// UpdateChecker: asks an appcast feed whether a newer Orvane has been published.
// The feed's address is a setting, empty by default: with no address there is
// no check. The checker only reports; it never downloads or runs what the feed
// points at, and it offers only a web page (http or https) to open.

#include "base/settings_keys.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class KeyValueStore;
class MainExecutor;

// One release announced by the feed.
struct AppcastItem {
    std::string version;         // machine version, compared with ours ("1.4.2")
    std::string displayVersion;  // what the user is shown, the version when absent
    std::string title;
    std::string link;            // a web page about the release; empty unless http(s)
};

struct UpdateCheckResult {
    enum class Kind { upToDate, updateAvailable, failed };
    Kind kind = Kind::failed;
    AppcastItem newest;   // updateAvailable: the newest release
    std::string message;  // failed: the sentence for the user
};

// The releases of an appcast feed (an RSS document whose items carry a version,
// as an element or as an attribute of their enclosure, namespace prefix
// ignored). Items without a version are skipped; nothing readable gives an empty list.
std::vector<AppcastItem> parseAppcast(std::string_view xml);
// Compares dotted versions number by number ("1.10" after "1.9"; "1.2" equals "1.2.0").
int compareVersions(std::string_view a, std::string_view b);
// What a fetched feed means for a running `currentVersion`.
UpdateCheckResult evaluateAppcast(std::string_view xml, std::string_view currentVersion);

class UpdateChecker {
public:
    // The setting holding the feed's address.
    static constexpr std::string_view kFeedKey = Settings::updateFeedURL.key;
    // A feed is a short list; anything longer is not one.
    static constexpr std::size_t kMaxFeedBytes = 2 << 20;

    struct Fetched {
        bool ok = false;
        std::string body;
        std::string error;
    };
    using Fetch = std::function<Fetched(const std::string& url)>;
    // Fetches over libcurl: http and https only, redirects capped, size capped.
    static Fetched fetchOverHttp(const std::string& url);

    // `settings` and `main` must outlive the checker. Results come back on `main`.
    UpdateChecker(KeyValueStore& settings, MainExecutor& main, std::string currentVersion,
                  Fetch fetch = fetchOverHttp);
    ~UpdateChecker();
    UpdateChecker(const UpdateChecker&) = delete;
    UpdateChecker& operator=(const UpdateChecker&) = delete;

    // A check can start now: a feed is set and no check is running.
    bool canCheckForUpdates() const;
    bool hasFeed() const;
    bool isChecking() const { return running_; }
    // Why no check can be made while no feed is set.
    static constexpr const char* kNoFeedText =
        "Orvane checks for updates only at an update feed you choose, and none is set. Set one in Settings \u25b8 "
        "Advanced \u25b8 Update Feed.";
    // Called on the main thread whenever a check starts or ends.
    void onCanCheckChanged(std::function<void()> listener) { listener_ = std::move(listener); }

    // Fetches the feed in the background and hands the result to `done` on the
    // main thread. Ignored while a check runs or when no feed is set.
    void checkForUpdates(std::function<void(UpdateCheckResult)> done);

private:
    struct Worker;
    KeyValueStore& settings_;
    MainExecutor& main_;
    std::string currentVersion_;
    Fetch fetch_;
    bool running_ = false;
    std::function<void()> listener_;
    std::shared_ptr<bool> alive_;  // results arriving after destruction are dropped
    std::unique_ptr<Worker> worker_;
};

}  // namespace orvane
