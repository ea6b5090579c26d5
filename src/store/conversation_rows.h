#pragma once
// A saved conversation and its turns as the store keeps them
// (IndexStore::conversationsFacet()). Plain data.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvane {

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

}  // namespace orvane
