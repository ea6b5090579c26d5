#pragma once
// The index-store operations an indexing pass needs beyond file rows and
// chunks: skip reasons, fingerprints and presence, the last-checked marks and
// the transcription marks. They belong to the store's reading-state and
// presence records; until the store offers them the indexer takes them through
// this interface, and it is implemented over IndexStore as soon as it does.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane {

class PassRecords {
public:
    virtual ~PassRecords() = default;

    // Stores the reason a file has no (complete) text, or clears it when absent.
    virtual void setFileSkipReason(std::int64_t fileId, const std::optional<std::string>& reason) = 0;
    virtual void setFileFingerprint(std::int64_t fileId, const std::string& fingerprint) = 0;
    // Up to `limit` present files without a fingerprint.
    virtual std::vector<std::pair<std::int64_t, std::string>> filesMissingFingerprint(int limit) = 0;
    virtual void markFilesChecked(const std::vector<std::int64_t>& fileIds, double at) = 0;
    virtual void setFileTranscriptionPending(std::int64_t fileId, bool pending) = 0;
    virtual std::vector<std::pair<std::int64_t, std::string>> transcriptionPendingFiles(int limit) = 0;
    // This machine's device id once registered; presence is recorded only then.
    virtual std::optional<std::string> selfDeviceId() = 0;
    virtual void recordSelfPresence(const std::string& fingerprint, const std::optional<std::string>& volumeUUID,
                                    const std::optional<std::string>& volumeName, bool removable, double now) = 0;
    // "<byte count>-<sha-256 hex>" of the whole file; absent when it cannot be read
    // or its size changed while reading.
    virtual std::optional<std::string> fingerprint(const std::string& path) = 0;
};

}  // namespace orvane
