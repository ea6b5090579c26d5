#pragma once
// The store's saved conversations of the Ask panel and their answered turns.
// Reached as IndexStore::conversationsFacet(); runs on the store's queue like
// every other store call.

#include "store/conversation_rows.h"
#include "store/index_store.h"
#include "store/store_status.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// A handle: it holds no state of its own and must not outlive the store that made it.
class ConversationsFacet {
public:
    // Joins source names in one column, so that names may hold commas.
    static constexpr std::string_view nameSeparator = "\x01";
    StoreValue<std::int64_t> createConversation(const std::string& title,
                                                   const std::optional<std::string>& scopeLabel,
                                                   const std::set<std::int64_t>& scopeIds);
    StoreStatus appendTurn(std::int64_t conversationId, int seq, const TurnRow& turn);
    // Each argument that is given is written; `scopeLabel` given empty stores NULL.
    // Leaves the conversation's place in the list alone.
    StoreStatus updateConversation(std::int64_t id, const std::optional<std::string>& title,
                            const std::optional<std::optional<std::string>>& scopeLabel,
                            const std::optional<std::set<std::int64_t>>& scopeIds);
    // Conversations with at least one turn, latest turn first.
    std::vector<ConversationRow> listConversations(int limit);
    std::vector<TurnRow> loadTurns(std::int64_t conversationId);
    // One past the highest sequence number stored for the conversation (0 when none).
    int nextTurnSeq(std::int64_t conversationId);
    StoreStatus deleteConversation(std::int64_t id);

private:
    friend class IndexStore;
    using Impl = IndexStore::Impl;
    explicit ConversationsFacet(IndexStore::Impl& impl) : impl_(&impl) {}

    IndexStore::Impl* impl_;
};

}  // namespace orvane
