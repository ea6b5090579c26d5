// Saved conversations of the Ask panel and their answered turns.

#include "store/index_store_conversations.h"
#include "store/store_internal.h"

#include <charconv>

namespace orvane {

namespace {

// Keeps conversations and their turns in two SQLite tables and reads them back. Work runs as one
// closure handed to the store's onQueue or writing, with its statements prepared inside. Source
// ids, source names and scope ids have no tables of their own: they are joined into single text
// columns on the way in and split again on the way out. nextTurnSeq gives the number that
// appendTurn expects as seq, and loadTurns orders the turns by it.
template <class Ids>
std::string encodedIds(const Ids& ids) {
    std::string out;
    for (auto id : ids) {
        if (!out.empty()) out.push_back(',');
        out += std::to_string(id);
    }
    return out;
}

// Pieces that are empty or not decimal 64-bit integers are dropped.
std::vector<std::int64_t> decodedIds(std::string_view text) {
    std::vector<std::int64_t> ids;
    std::size_t at = 0;
    // The last piece ends at text.size(), which sets at to size + 1 and stops the loop; an empty
    // text is one empty piece and gives no ids. "3,,x7" has the pieces "3", "" and "x7", of which
    // 3 alone is kept.
    while (at <= text.size()) {
        const auto comma = std::min(text.find(',', at), text.size());
        const auto piece = text.substr(at, comma - at);
        std::int64_t id = 0;
        const auto result = std::from_chars(piece.data(), piece.data() + piece.size(), id);
        // from_chars reports success as soon as it has read some digits, so the end pointer is
        // compared as well; otherwise "12a" would count as 12.
        if (!piece.empty() && result.ec == std::errc() && result.ptr == piece.data() + piece.size()) ids.push_back(id);
        at = comma + 1;
    }
    return ids;
}

// Empty pieces are kept, so names stay aligned with their ids.
std::vector<std::string> decodedNames(std::string_view text) {
    std::vector<std::string> names;
    std::size_t at = 0;
    // A text with n separators gives n + 1 names, so an empty text still gives one empty name.
    // That does no harm in loadTurns, which walks the ids and looks names up by position.
    for (;;) {
        const auto next = text.find(ConversationsFacet::nameSeparator, at);
        names.emplace_back(text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
        if (next == std::string_view::npos) break;
        at = next + ConversationsFacet::nameSeparator.size();
    }
    return names;
}

}  // namespace

ConversationsFacet IndexStore::conversationsFacet() { return ConversationsFacet(*impl_); }

StoreValue<std::int64_t> ConversationsFacet::createConversation(const std::string& title,
                                                        const std::optional<std::string>& scopeLabel,
                                                        const std::set<std::int64_t>& scopeIds) {
    return impl_->onQueue([&]() -> StoreValue<std::int64_t> {
        Statement stmt = impl_->prepare(
            "INSERT INTO conversations(title, created_at, updated_at, scope_label, scope_ids)\n"
            "VALUES(?1, ?2, ?2, ?3, ?4)");
        if (!stmt) return impl_->statusOf(false);
        stmt.bindText(1, title);
        // ?2 is bound once and used twice, so a new conversation starts with equal creation and
        // update times.
        stmt.bindDouble(2, currentTime());
        stmt.bindOptionalText(3, scopeLabel);
        stmt.bindText(4, encodedIds(scopeIds));
        if (!impl_->stepWrite(stmt)) return impl_->statusOf(false);
        return sqlite3_last_insert_rowid(impl_->db_);
    });
}

StoreStatus ConversationsFacet::appendTurn(std::int64_t conversationId, int seq, const TurnRow& turn) {
    return impl_->writing([&] {
        Statement stmt = impl_->prepare(
            "INSERT INTO conversation_turns(conversation_id, seq, question, answer,\n"
            "    source_ids, source_names, passage_count, summary_count,\n"
            "    candidate_file_count, created_at)\n"
            "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
        if (!stmt) return false;
        std::vector<std::int64_t> ids;
        std::string names;
        for (std::size_t i = 0; i < turn.sources.size(); ++i) {
            ids.push_back(turn.sources[i].id);
            // The separator depends on the position, not on whether names is still empty: after a
            // first source with an empty name, a test on names would leave the separator out and
            // shift the later names against their ids.
            if (i) names += nameSeparator;
            names += turn.sources[i].name;
        }
        const double now = currentTime();
        stmt.bindInt64(1, conversationId);
        stmt.bindInt(2, seq);
        stmt.bindText(3, turn.question);
        stmt.bindText(4, turn.answer);
        stmt.bindText(5, encodedIds(ids));
        stmt.bindText(6, names);
        stmt.bindInt(7, turn.passageCount);
        stmt.bindInt(8, turn.summaryCount);
        stmt.bindInt(9, turn.candidateFileCount);
        stmt.bindDouble(10, now);
        // The conversation's time moves only once the turn is stored, and takes the same value as
        // the turn's created_at. listConversations sorts by it.
        return impl_->stepWrite(stmt) && impl_->exec("UPDATE conversations SET updated_at = " + sqlDouble(now) +
                                                     " WHERE id = " + std::to_string(conversationId));
    });
}

// An absent argument leaves its column alone. scopeLabel is optional twice: the outer level says
// whether to write, the inner one whether there is a label, so an outer value holding nullopt
// removes the label. updated_at is not touched, so a rename does not move the conversation in
// listConversations.
StoreStatus ConversationsFacet::updateConversation(std::int64_t id, const std::optional<std::string>& title,
                                    const std::optional<std::optional<std::string>>& scopeLabel,
                                    const std::optional<std::set<std::int64_t>>& scopeIds) {
    return impl_->writing([&] {
        // A failed write ends the update.
        auto update = [&](const char* sql, const std::optional<std::string>& value) {
            Statement stmt = impl_->prepare(sql);
            if (!stmt) return false;
            stmt.bindOptionalText(1, value);
            stmt.bindInt64(2, id);
            return impl_->stepWrite(stmt);
        };
        if (title && !update("UPDATE conversations SET title = ?1 WHERE id = ?2", *title)) return false;
        if (scopeLabel && !update("UPDATE conversations SET scope_label = ?1 WHERE id = ?2", *scopeLabel)) return false;
        return !scopeIds || update("UPDATE conversations SET scope_ids = ?1 WHERE id = ?2", encodedIds(*scopeIds));
    });
}

std::vector<ConversationRow> ConversationsFacet::listConversations(int limit) {
    return impl_->onQueue([&] {
        std::vector<ConversationRow> rows;
        // The inner join leaves out conversations that have no turn yet, such as one just created.
        // SQLite takes a negative LIMIT as no limit.
        Statement stmt = impl_->prepare(
            "SELECT c.id, c.title, c.updated_at, c.scope_label, c.scope_ids, COUNT(t.id)\n"
            "FROM conversations c\nJOIN conversation_turns t ON t.conversation_id = c.id\n"
            "GROUP BY c.id\nORDER BY c.updated_at DESC\nLIMIT " +
            std::to_string(limit));
        while (stmt && stmt.stepRow()) {
            const auto ids = decodedIds(stmt.textAt(4));
            rows.push_back({stmt.int64At(0), stmt.textAt(1), stmt.doubleAt(2), stmt.optionalTextAt(3),
                            std::set<std::int64_t>(ids.begin(), ids.end()), stmt.intAt(5)});
        }
        return rows;
    });
}

std::vector<TurnRow> ConversationsFacet::loadTurns(std::int64_t conversationId) {
    return impl_->onQueue([&] {
        std::vector<TurnRow> turns;
        Statement stmt = impl_->prepare(
            "SELECT question, answer, source_ids, source_names, passage_count,\n"
            "       summary_count, candidate_file_count\n"
            "FROM conversation_turns WHERE conversation_id = ?1 ORDER BY seq");
        if (!stmt) return turns;
        stmt.bindInt64(1, conversationId);
        while (stmt.stepRow()) {
            TurnRow turn;
            turn.question = stmt.textAt(0);
            turn.answer = stmt.textAt(1);
            const auto ids = decodedIds(stmt.textAt(2));
            const auto names = decodedNames(stmt.textAt(3));
            for (std::size_t i = 0; i < ids.size(); ++i) turn.sources.push_back({ids[i], i < names.size() ? names[i] : ""});
            turn.passageCount = stmt.intAt(4);
            turn.summaryCount = stmt.intAt(5);
            turn.candidateFileCount = stmt.intAt(6);
            turns.push_back(std::move(turn));
        }
        return turns;
    });
}

int ConversationsFacet::nextTurnSeq(std::int64_t conversationId) {
    return impl_->onQueue([&] {
        // MAX over no rows is NULL, and NULL + 1 stays NULL, so COALESCE starts a new conversation
        // at 0. With turns 0, 1 and 4 stored the result is 5: gaps are not filled.
        Statement stmt =
            impl_->prepare("SELECT COALESCE(MAX(seq) + 1, 0) FROM conversation_turns WHERE conversation_id = ?1");
        if (!stmt) return 0;
        stmt.bindInt64(1, conversationId);
        return stmt.stepRow() ? stmt.intAt(0) : 0;
    });
}

StoreStatus ConversationsFacet::deleteConversation(std::int64_t id) {
    return impl_->writing([&] {
        // The result is kept rather than returned at once, so both deletes are tried and the
        // status is good only when both worked.
        const bool turns = impl_->exec("DELETE FROM conversation_turns WHERE conversation_id = " + std::to_string(id));
        return impl_->exec("DELETE FROM conversations WHERE id = " + std::to_string(id)) && turns;
    });
}

}  // namespace orvane
