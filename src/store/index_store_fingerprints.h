#pragma once
// The store's content fingerprints of files. Reached as
// IndexStore::fingerprintsFacet(); runs on the store's queue like every other
// store call.

#include "store/index_store.h"
#include "store/store_status.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane {

// A handle: it holds no state of its own and must not outlive the store that made it.
class FingerprintsFacet {
public:
    // Storing the value a row already has writes nothing.
    StoreStatus setFileFingerprint(std::int64_t fileId, const std::string& fingerprint);
    std::optional<std::string> fileFingerprint(std::int64_t fileId);
    // Up to `limit` present rows without a fingerprint: (id, path).
    std::vector<std::pair<std::int64_t, std::string>> filesMissingFingerprint(int limit);

private:
    friend class IndexStore;
    using Impl = IndexStore::Impl;
    explicit FingerprintsFacet(IndexStore::Impl& impl) : impl_(&impl) {}

    IndexStore::Impl* impl_;
};

}  // namespace orvane
