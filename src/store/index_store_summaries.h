#pragma once
// The store's document summaries: the files that wait for one, their text and
// vectors, and the excerpts they are made from. Reached as
// IndexStore::summariesFacet(); runs on the store's queue like every other store call.

#include "store/index_store.h"
#include "store/store_status.h"
#include "store/summary_rows.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace orvane {

// A handle: it holds no state of its own and must not outlive the store that made it.
class SummariesFacet {
public:
    // Eligible files without a current summary (by id), then, with
    // `upgradeExtractive`, those whose current summary is extractive, unless named
    // in `excludingUpgrades`.
    std::vector<SummaryJob> filesNeedingSummary(int limit, int excerptChars, bool upgradeExtractive,
                                                const std::set<std::int64_t>& excludingUpgrades);
    std::vector<SummaryNeedingVector> summariesNeedingVector(int limit);
    // Gives a stored summary a new vector and keeps its text, fingerprint, time
    // and label (the label says how the sentence was made, not its vector).
    StoreStatus saveSummaryVector(std::int64_t fileId, std::span<const float> vector);
    StoreStatus saveSummary(std::int64_t fileId, const std::string& summary, std::span<const float> vector,
                     const std::string& fingerprint, const std::string& model);
    StoreStatus markSummarySkipped(std::int64_t fileId, const std::string& fingerprint);
    // Summaries with a vector of present, visible, live files; `restrictTo` keeps
    // only those ids. The callback runs on the store's queue: copy, never call the store.
    void loadSummaries(const std::optional<std::set<std::int64_t>>& restrictTo,
                       const std::function<void(const SummaryRow&)>& callback);
    SummaryProgress summaryProgress();
    StoreStatus clearSummaryVectors();
    std::map<std::int64_t, std::string> summaries(const std::vector<std::int64_t>& fileIds);
    // Up to `chars` characters of each file's text; files without text are left out.
    std::map<std::int64_t, std::string> contentExcerpts(const std::vector<std::int64_t>& fileIds, int chars);

private:
    friend class IndexStore;
    using Impl = IndexStore::Impl;
    explicit SummariesFacet(IndexStore::Impl& impl) : impl_(&impl) {}

    IndexStore::Impl* impl_;
};

}  // namespace orvane
