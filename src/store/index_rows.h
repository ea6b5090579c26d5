#pragma once
// The values the index store takes and gives that no facet of its own holds:
// the rows of a list and of the literal search, the reading state, and the rows
// of the summaries, conversations and devices it keeps. Plain data; what each means for the
// store is told at the IndexStore call that takes or gives it.

#include "base/key_value_store.h"
#include "store/index_status.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

// ---- Scopes and counts ----

// What a search matches of one file: its name and its note.
struct NamedFile {
    std::int64_t id = 0;
    std::string name;  // display name when set, else the name on disk
    std::string notes;
    bool missing = false;
};

struct SidebarCounts {
    int total = 0;
    int untagged = 0;
    int unfiled = 0;                     // in no Cairn
    std::map<std::int64_t, int> smart;   // by smart-folder id
    std::map<std::int64_t, int> cairns;  // visible own files plus direct sub-Cairns
};

// ---- Literal word search ----

// A chunk the word index found: what search scores and shows it by.
struct WordCandidateRow {
    std::int64_t chunkId = 0;
    std::int64_t fileId = 0;
    std::string path;
    std::string text;
    std::optional<int> locator;
    Bytes vector;
};

struct ExactMatchRow {
    std::int64_t fileId = 0;
    std::string path;
    std::string snippet;  // up to 320 characters around the first occurrence of the phrase
    bool operator==(const ExactMatchRow&) const = default;
};

// ---- Reading state ----

struct RereadGroup {
    std::optional<RereadReason> reason;  // absent for none or an unknown text
    int count = 0;
    bool operator==(const RereadGroup&) const = default;
};

struct ComicWork {
    std::vector<std::int64_t> backfill;   // read and chunked, but no chunk has a page
    std::vector<std::int64_t> neverRead;  // no text and not waiting
};

// ---- Document summaries ----

struct SummaryJob {
    std::int64_t fileId = 0;
    std::string name;
    std::string excerpt;      // the first characters of the text
    std::string fingerprint;  // "" when the file has none
    bool isUpgrade = false;   // only here to replace a current extractive summary
    bool operator==(const SummaryJob&) const = default;
};

struct SummaryNeedingVector {
    std::int64_t fileId = 0;
    std::string summary;
    std::string fingerprint;
};

struct SummaryRow {
    std::int64_t fileId = 0;
    std::string_view name;                 // valid during the callback only
    std::string_view summary;              // valid during the callback only
    std::span<const std::uint8_t> vector;  // the stored blob; valid during the callback only
};

struct SummaryProgress {
    int built = 0;
    int total = 0;
};

// ---- Conversation history ----

struct ConversationRow {
    std::int64_t id = 0;
    std::string title;
    double updatedAt = 0;
    std::optional<std::string> scopeLabel;  // absent for the whole library
    std::set<std::int64_t> scopeIds;        // empty for the whole library
    int turnCount = 0;
    bool operator==(const ConversationRow&) const = default;
};

struct TurnRow {
    struct Source {
        std::int64_t id = 0;
        std::string name;
        bool operator==(const Source&) const = default;
    };
    std::string question;
    std::string answer;
    std::vector<Source> sources;
    int passageCount = 0;
    int summaryCount = 0;
    int candidateFileCount = 0;
    bool operator==(const TurnRow&) const = default;
};

// ---- Devices and presence ----

struct DeviceRow {
    std::string id;
    std::string name;
    bool isSelf = false;
    double lastSeen = 0;
    std::string icon;  // empty when none was reported
    bool operator==(const DeviceRow&) const = default;
};

}  // namespace orvane
