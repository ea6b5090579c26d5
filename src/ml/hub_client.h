#pragma once
// HubClient: downloads a snapshot of a public model-hub repository over HTTP(S):
// lists the repository's files at a revision, keeps those matching the file
// patterns, and fetches each into the destination folder under a temporary name
// that is renamed only once the file is complete, of the announced size and of
// the announced content (the SHA-256 the hub lists for a large file, the blob
// id for a small one). A file that arrives damaged is removed and fetched once
// more before the snapshot gives up. The disk's free space is checked before a
// transfer and while it runs; a full disk stops it and removes the partial
// file. A cut or paused transfer keeps what it has; the next snapshot resumes
// it with an HTTP range request.

#include "base/settings_keys.h"
#include "ml/e5_loader.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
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

    // Space a download leaves free on its disk, for everything else.
    static constexpr std::uint64_t kDiskMargin = 512ull << 20;
    // While a file arrives, the disk's free space is looked at again after this many bytes.
    static constexpr std::uint64_t kSpaceCheckBytes = 32ull << 20;

    struct Result {
        // unreachable: the hub or a file did not arrive (what arrived stays for
        // a resume); noSpace: too little room before it began; diskFull: the
        // disk filled while a file arrived (its partial file is removed);
        // damaged: a file twice did not match the hub's hash (removed);
        // refused: the hub announced something unsafe or unreadable; local:
        // this computer could not write the files.
        enum class Kind { none, paused, unreachable, noSpace, diskFull, damaged, refused, local };
        bool ok = false;
        bool paused = false;
        std::string error;  // why the snapshot did not complete
        Kind kind = Kind::none;
        std::uint64_t bytesNeeded = 0, bytesFree = 0;  // noSpace, diskFull
        // The sentence a person is shown for a failure: what happened and what to do.
        std::string sentence() const;
    };

    // Free bytes on the disk that holds a path; absent when it cannot be read.
    using FreeSpace = std::function<std::optional<std::uint64_t>(const std::string& path)>;
    struct Options {
        std::uint64_t diskMargin = kDiskMargin;
        FreeSpace freeSpace;  // absent: the file system's own figure
    };

    explicit HubClient(std::string endpoint = kDefaultEndpoint);
    HubClient(std::string endpoint, Options options);
    // The file system's free bytes for a path, or for its nearest existing parent folder.
    static std::optional<std::uint64_t> freeBytes(const std::string& path);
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
    Options options_;
};

}  // namespace orvane
