#pragma once
// The store's reading state of files: what waits to be read again and why,
// what was refused or skipped, and what waits for transcription. Reached as
// IndexStore::readingFacet(); runs on the store's queue like every other store call.

#include "store/index_store.h"
#include "store/reading_rows.h"
#include "store/store_status.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane {

// A handle: it holds no state of its own and must not outlive the store that made it.
class ReadingFacet {
public:
    // Queues the files to be read again (mtime 0) with the reason; batched.
    StoreStatus markForReread(const std::vector<std::int64_t>& ids, RereadReason reason);
    // Present rows that wait to be read.
    std::vector<std::int64_t> pendingRereadIds();
    // Waiting files grouped by stored reason, largest group first; recordings
    // waiting for transcription are not among them (transcriptionPendingCount),
    // nor files whose last read was refused for permission (blockedFileCount):
    // they wait for the user, not for a pass.
    std::vector<RereadGroup> pendingRereadBreakdown();
    // Present files whose last read was refused for permission.
    int blockedFileCount();
    // Rows skipped as "unsupportedType" whose extension can be read now.
    std::vector<std::int64_t> fileIdsUnreadableButNowSupported();
    ComicWork comicIdsNeedingWork();
    // PDFs with at least one chunk without a locator.
    std::vector<std::int64_t> fileIdsNeedingLocators();
    // Absent stores NULL.
    StoreStatus setFileSkipReason(std::int64_t fileId, const std::optional<std::string>& reason);
    // Stamps the rows a completed pass confirmed with the pass's start time.
    StoreStatus markFilesChecked(const std::vector<std::int64_t>& ids, double at);
    StoreStatus setFileTranscriptionPending(std::int64_t fileId, bool pending);
    // Present rows waiting for transcription: how many, and the oldest rows first as (id, path).
    int transcriptionPendingCount();
    std::vector<std::pair<std::int64_t, std::string>> transcriptionPendingFiles(int limit);

private:
    friend class IndexStore;
    using Impl = IndexStore::Impl;
    explicit ReadingFacet(IndexStore::Impl& impl) : impl_(&impl) {}

    IndexStore::Impl* impl_;
};

}  // namespace orvane
