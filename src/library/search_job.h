#pragma once
// One search of the library window, run off the main thread in stages: the
// file-name hits told early (when streaming), where the engine may look, the
// engine's hits read as rows, the name and note hits among the scope's files,
// the query's operators applied to those, the merge, and the log line. A job
// whose request was superseded skips the stages it has not begun.

#include "base/executor.h"
#include "library/library_values.h"
#include "search/search_engine.h"
#include "store/index_store.h"
#include "store/scope_rows.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvane {

// What one search asks, taken on the main thread when it is scheduled.
struct SearchRequest {
    std::string text;
    LibraryScope scope;
    std::optional<SmartCriteria> criteria;
    SearchScope reach = SearchScope::current;
    bool matchFileNames = true;
    std::set<std::int64_t> selectedIDs;
    // Tell the file-name hits before the engine has answered.
    bool streaming = false;
    // Engine hits asked for.
    std::size_t limit = 0;
    IndexStore* store = nullptr;
    SearchEngine* engine = nullptr;
};

// The rows found, in display order, and the terms they were found by.
struct SearchOutcome {
    std::vector<RecordItem> rows;
    std::vector<std::string> terms;
    // The query spelt with the library's own words, when it found few rows.
    std::optional<std::string> suggestion;
};

class SearchJob {
public:
    // Hears the early file-name hits with the terms, on the job's thread.
    using EarlyPublish = std::function<void(std::vector<RecordItem>, std::vector<std::string>)>;

    // `cancelled` is set on any thread when a newer search replaced this one.
    SearchJob(const SearchRequest& request, const std::atomic<bool>& cancelled);
    ~SearchJob();
    SearchJob(const SearchJob&) = delete;
    SearchJob& operator=(const SearchJob&) = delete;

    // Below this many rows a search also asks for a better spelling of its words.
    static constexpr std::size_t kFewRows = 3;

    // Runs every stage; a superseded job returns what it had found.
    SearchOutcome run(const EarlyPublish& earlyPublish);

    // Whether a file's name or note matches the search terms: a word of the
    // text begins with each term.
    static bool textMatches(std::string_view text, const std::vector<std::string>& terms);

private:
    struct PoolHandoff;

    // The request was superseded; stays true once seen.
    bool stop();
    // The names and notes of the scope's files, read on a worker of its own
    // while the engine scans its vectors; loadPool() waits for them.
    void startPool();
    void loadPool();

    void publishNameHitsEarly(const EarlyPublish& earlyPublish);
    std::optional<SearchEngine::FileIdSet> engineRestriction();
    void readEngineHits(const std::optional<SearchEngine::FileIdSet>& restriction);
    void findNameAndNoteHits();
    void applyOperators();
    SearchOutcome merge();
    void log() const;

    const SearchRequest& request_;
    const std::atomic<bool>& cancelled_;
    SearchEngine::QueryOperators ops_;
    std::vector<std::string> terms_;
    std::string phrase_;
    bool hasOperators_ = false;
    bool superseded_ = false;
    std::size_t semanticCount_ = 0;

    std::optional<std::vector<NamedFile>> pool_;
    std::shared_ptr<PoolHandoff> handoff_;
    std::vector<RecordItem> nameHits_, engineHits_, noteHits_;
    std::unordered_map<std::int64_t, RecordItem> engineById_;

    TimePoint start_, engineStart_, engineEnd_, recordsEnd_, poolStart_, poolEnd_;
};

}  // namespace orvane
