#pragma once
// HubClient: downloads a snapshot of a public model-hub repository over HTTP(S):
// lists the repository's files at a revision, keeps those matching the file
// patterns, and fetches each into the destination folder under a temporary name
// that is renamed only once the file is complete and of the announced size. A
// cut or paused transfer keeps what it has; the next snapshot resumes it with an
// HTTP range request.

#include "base/settings_keys.h"
#include "ml/e5_loader.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvane {

class KeyValueStore;

class HubClient {
public:
    static constexpr const char* kDefaultEndpoint = "https://huggingface.co";
    // The setting that points the client at another hub (a mirror, a test server).
    static constexpr std::string_view kEndpointKey = Settings::hubEndpoint.key;
    // Suffix of a file still being downloaded.
    static constexpr const char* kPartialSuffix = ".incomplete";

    // Caps on what a hub may announce: listings are small, model files large but finite.
    static constexpr std::size_t kMaxListingBytes = 16 << 20;
    static constexpr std::size_t kMaxFiles = 10000;
    static constexpr std::uint64_t kMaxFileBytes = 64ull << 30;

    struct Result {
        bool ok = false;
        bool paused = false;
        std::string error;  // why the snapshot did not complete
    };

    explicit HubClient(std::string endpoint = kDefaultEndpoint);
    // The endpoint from settings, or the public hub when none is set.
    static std::string endpointFrom(const KeyValueStore& settings);

    // Fetches every file of `repository` at `revision` whose path matches one of
    // `patterns` (shell globs, "*" also matching "/") into `destination`,
    // keeping the repository's sub-folders. `progress` gets the fraction done;
    // setting `*pause` stops the transfer, keeping partial files for a resume.
    Result snapshot(const std::string& repository, const std::string& revision,
                    const std::vector<std::string>& patterns, const std::string& destination,
                    const std::function<void(double)>& progress = nullptr,
                    const std::atomic<bool>* pause = nullptr) const;

    // This client as the loader's downloader.
    SnapshotDownloader downloader() const;

private:
    std::string endpoint_;
};

}  // namespace orvane
