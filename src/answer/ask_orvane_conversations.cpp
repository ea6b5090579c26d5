// Saved conversations and the answering scope, and the verification run.

#include "answer/ask_orvane.h"
#include "base/background_threads.h"
#include "base/log.h"
#include "base/text.h"
#include "store/index_store_chunks.h"
#include "store/index_store_conversations.h"
#include "store/index_store_scopes.h"

#include <algorithm>
#include <set>

namespace orvane {

namespace {

// Counted in grapheme clusters, as is every character limit in this file that is applied with
// graphemePrefix.
constexpr std::size_t kTitleChars = 52;
// The verification run retrieves with these fixed limits and does not call budget(), so the
// wording of the question does not change how much it reads.
constexpr int kVerifyPassages = 12;
constexpr int kVerifyChars = 9000;
constexpr std::size_t kVerifyRecapChars = 400;

// Ids in ascending order, whatever order FileIdSet iterates in. The store calls below take a
// std::set, and scopeFiles relies on the order to settle equal names.
std::set<std::int64_t> ordered(const AskOrvane::FileIdSet& ids) { return {ids.begin(), ids.end()}; }

}  // namespace

// Counts whole graphemes, so the cut cannot split a UTF-8 sequence. A 60-character question whose
// last blank within the first 52 characters follows character 47 becomes those 47 characters and
// an ellipsis. With no blank in the head, all 52 are kept. The last word of the head is dropped
// even when it happens to end exactly at 52.
std::string AskOrvane::autoTitle(std::string_view question) {
    const std::string_view trimmed = trimmedWhitespace(question);
    if (graphemeCount(trimmed) <= kTitleChars) return std::string(trimmed);
    std::string head = graphemePrefix(trimmed, kTitleChars);
    const auto blank = head.find_last_of(" \t\n\r");
    if (blank != std::string::npos && blank > 0) head.resize(blank);
    return head + "…";
}

// The raised generation tells the list load started by create() that its rows are older than
// these, so it discards them. Callers notify observers themselves.
void AskOrvane::reloadConversations() {
    ++listGeneration_;
    conversations_ = services_.store.conversationsFacet().listConversations(kConversationLimit);
}

// Stores finished turns and turns without context. A failed turn is refused here, which is why
// finishTask may be asked to save one.
void AskOrvane::persistTurn(std::size_t i) {
    const Turn* turn = turnAt(i);
    if (!turn || (turn->state.kind != TurnState::Kind::done && turn->state.kind != TurnState::Kind::noContext)) return;
    // The row is made with the first turn that is saved, not the first asked: if question one
    // fails and question two succeeds, the title comes from question two.
    if (!currentId_)
        currentId_ = services_.store.conversationsFacet().createConversation(autoTitle(turn->question),
                                                        scope_ ? std::optional(scope_->label) : std::nullopt,
                                                        scope_ ? ordered(scope_->fileIds) : std::set<std::int64_t>());
    // When the row could not be made the turn stays in memory, and the next saved turn tries again
    // to create one.
    if (!currentId_) return;
    TurnRow row;
    row.question = turn->question;
    row.answer = turn->answer;
    for (const auto& source : turn->sources) row.sources.push_back({source.fileId, source.name});
    row.passageCount = turn->passageCount;
    row.summaryCount = turn->summaryCount;
    row.candidateFileCount = turn->candidateFileCount;
    // The turn's position, unless the conversation already holds that number:
    // a reopened conversation lists only its saved turns, so positions repeat.
    const int seq = std::max(static_cast<int>(i), services_.store.conversationsFacet().nextTurnSeq(*currentId_));
    // Example for the number: turns 0 and 2 were saved because turn 1 failed. Reopened, they sit
    // at positions 0 and 1, so the next question has i = 2, which is taken, and the store's larger
    // number wins.
    if (const StoreStatus saved = services_.store.conversationsFacet().appendTurn(*currentId_, seq, row); !saved) {
        log("Orvane: the answer could not be kept in the history: ", saved.sentence());
    }
    reloadConversations();
}

// Cancelling comes before the clearing because the running task refers to its turn by index into
// turns_. Without an id, persistTurn makes a new row next time.
void AskOrvane::newConversation() {
    cancel();
    turns_.clear();
    currentId_.reset();
    notify();
}

// Looks the conversation up in the loaded list, because that row carries the scope to restore. An
// id not in the list is ignored and the running answer goes on.
void AskOrvane::open(std::int64_t conversationId) {
    const auto row = std::find_if(conversations_.begin(), conversations_.end(),
                                  [&](const auto& r) { return r.id == conversationId; });
    if (row == conversations_.end()) return;
    // A copy, because cancel() can notify observers, and one that reloads the list would leave
    // `row` dangling.
    const auto saved = *row;
    cancel();
    currentId_ = conversationId;
    turns_.clear();
    for (const auto& stored : services_.store.conversationsFacet().loadTurns(conversationId)) {
        Turn turn;
        turn.id = nextTurnId_++;
        turn.question = stored.question;
        turn.answer = stored.answer;
        for (const auto& source : stored.sources) turn.sources.push_back({source.id, source.name});
        turn.passageCount = stored.passageCount;
        turn.summaryCount = stored.summaryCount;
        turn.candidateFileCount = stored.candidateFileCount;
        // The state itself is not stored. Since persistTurn keeps only answered turns and turns
        // without context, an empty answer stands for the latter.
        turn.state = {stored.answer.empty() ? TurnState::Kind::noContext : TurnState::Kind::done, {}};
        turns_.push_back(std::move(turn));
    }
    // No stored ids means the conversation ran over the whole library, so a scope left from the
    // previous conversation must go.
    if (saved.scopeIds.empty()) {
        scope_.reset();
    } else {
        FileIdSet ids(saved.scopeIds.begin(), saved.scopeIds.end());
        scope_ = Scope{ids, saved.scopeLabel ? *saved.scopeLabel : label(ids), scopeFiles(ids)};
    }
    notify();
}

// A blank title is ignored. The two absent arguments are the scope's label and ids, which
// addToScope passes in place of a title. The list is reloaded after a failure too, so it shows
// what the store holds.
void AskOrvane::rename(std::int64_t conversationId, std::string_view title) {
    const std::string trimmed(trimmedWhitespace(title));
    if (trimmed.empty()) return;
    if (const StoreStatus renamed = services_.store.conversationsFacet().updateConversation(conversationId, trimmed, std::nullopt,
                                                                        std::nullopt);
        !renamed) {
        log("Orvane: the conversation could not be renamed: ", renamed.sentence());
    }
    reloadConversations();
    notify();
}

void AskOrvane::remove(std::int64_t conversationId) {
    if (const StoreStatus removed = services_.store.conversationsFacet().deleteConversation(conversationId); !removed) {
        log("Orvane: the conversation could not be deleted: ", removed.sentence());
    }
    // Cancelling keeps a running answer from being saved under the deleted id; resetting the id
    // makes the next saved turn create a new row.
    if (currentId_ == conversationId) {
        cancel();
        turns_.clear();
        currentId_.reset();
    }
    reloadConversations();
    notify();
}

// A row holds one scope for all its turns, so choosing another scope leaves the conversation and
// starts an empty one. An absent scope means the whole library.
void AskOrvane::setScope(std::optional<Scope> scope) {
    cancel();
    turns_.clear();
    currentId_.reset();
    // Callers may leave the file list empty; a list already filled, as in an accepted proposal, is
    // used as it is.
    if (scope && scope->files.empty()) scope->files = scopeFiles(scope->fileIds);
    scope_ = std::move(scope);
    notify();
}

// A proposal is taken up only while there are no turns and no scope. An absent or empty one
// withdraws the proposal made before.
void AskOrvane::proposeScope(const std::optional<ProposedScope>& proposal) {
    if (!turns_.empty() || scope_) return;
    if (proposal && !proposal->fileIds.empty()) {
        libraryFileCount_ = services_.store.chunksFacet().searchableFileCount();
        proposedScope_ = Scope{proposal->fileIds, proposal->label, scopeFiles(proposal->fileIds)};
    } else {
        proposedScope_.reset();
    }
    notify();
}

void AskOrvane::acceptProposedScope() {
    if (!proposedScope_) return;
    auto taken = std::move(*proposedScope_);
    // Cleared before setScope, whose notifications would otherwise show observers a proposal that
    // has already been accepted.
    proposedScope_.reset();
    setScope(std::move(taken));
}

// Unlike setScope, this keeps the turns, the conversation and a running answer, which goes on with
// the ids copied into its task. Without a scope the set starts empty, so the whole library narrows
// to the given files.
void AskOrvane::addToScope(const std::vector<std::int64_t>& fileIds) {
    if (fileIds.empty()) return;
    FileIdSet ids = scope_ ? scope_->fileIds : FileIdSet();
    ids.insert(fileIds.begin(), fileIds.end());
    // The old label no longer fits the larger set, so it is made anew: one file with two others
    // added becomes “3 files”. Ids already present do not count twice.
    const std::string name = label(ids);
    scope_ = Scope{ids, name, scopeFiles(ids)};
    if (currentId_) {
        services_.store.conversationsFacet().updateConversation(*currentId_, std::nullopt, std::optional(name), ordered(ids)).ignoreFailure();
        // The history list holds the scope that reopening restores.
        reloadConversations();
    }
    notify();
}

std::string AskOrvane::label(const FileIdSet& ids) {
    if (ids.size() == 1)
        if (const auto record = services_.store.scopesFacet().record(*ids.begin())) return record->name;
    return std::to_string(ids.size()) + " files";
}

// Ids without a record are left out, so this list can be shorter than the scope's fileIds, which
// remain what the search is restricted to. The stable sort keeps files of equal name in id order.
std::vector<AskOrvane::Source> AskOrvane::scopeFiles(const FileIdSet& ids) {
    std::vector<Source> files;
    for (const auto id : ordered(ids))
        if (const auto record = services_.store.scopesFacet().record(id)) files.push_back({id, record->name});
    std::stable_sort(files.begin(), files.end(),
                     [](const Source& a, const Source& b) { return localizedStandardLess(a.name, b.name); });
    return files;
}

// Reads availability_ and the engine choice, so it has to run on the main thread, before any
// worker is started.
std::optional<std::string> AskOrvane::verifyRefusal() const {
    if (canAsk()) return std::nullopt;
    std::string state = availability_.kind == Availability::Kind::checking ? "checking"
                        : availability_.kind == Availability::Kind::available
                            ? "available"
                            : "unavailable(\"" + availability_.message + "\")";
    return "MODEL UNAVAILABLE: " + state;
}

// With an empty `whileOpen` no read can be refused, so the result is always present and value_or
// merely unwraps it.
std::string AskOrvane::verify(const std::string& question, const std::optional<std::string>& followUp) {
    if (auto refusal = verifyRefusal()) return *refusal;
    // The caller's thread: the engine and the store are there throughout.
    return verifyWith(services_.model, services_.engine, services_.store, {}, question, followUp,
                      scope_ ? std::optional(scope_->fileIds) : std::nullopt)
        .value_or(std::string());
}

void AskOrvane::verifyInBackground(const std::string& question, const std::optional<std::string>& followUp,
                                   std::function<void(std::string report)> done) {
    // A refusal reaches `done` before this call returns; otherwise `done` runs later from the main
    // executor.
    if (auto refusal = verifyRefusal()) {
        done(*refusal);
        return;
    }
    // The engine's own state is read here; the retrievals and replies run on a
    // worker, so the main thread stays free while the model answers. The worker
    // may outlive the engine and the store (the application quitting): it reads
    // them only through `whileOpen`, and reports nothing once they have gone.
    std::weak_ptr<AskOrvane> weak = weak_from_this();
    BackgroundThreads::start(
        services_.startThread,
        [weak, model = services_.model, &engine = services_.engine, &store = services_.store,
         whileOpen = services_.whileOpen, &main = services_.main, question, followUp, done = std::move(done),
         scope = scope_ ? std::optional(scope_->fileIds) : std::nullopt] {
            auto report = verifyWith(model, engine, store, whileOpen, question, followUp, scope);
            if (!report) return;
            // Whether the engine still exists is checked on the main thread, right before `done`
            // runs, not when the report is finished.
            main.post([weak, done, report = std::move(*report)] {
                if (weak.lock()) done(report);
            });
        });
}

// Absent means a read was refused; every other outcome, errors included, is a report in words.
// Being static, it takes all it needs as arguments and touches no member from the worker.
std::optional<std::string> AskOrvane::verifyWith(const std::shared_ptr<SystemLanguageModel>& model,
                                                 SearchEngine& engine, IndexStore& store, const WhileOpen& whileOpen,
                                                 const std::string& question, const std::optional<std::string>& followUp,
                                                 const std::optional<FileIdSet>& scope) {
    const auto read = [&whileOpen](const std::function<void()>& body) {
        if (whileOpen) return whileOpen(body);
        body();
        return true;
    };
    // Numbered from 1 with a blank line between: “[1] first”, then “[2] second”.
    const auto excerpts = [](const std::vector<SearchEngine::RetrievedChunk>& passages) {
        std::string text = "EXCERPTS from the user’s files:\n";
        for (std::size_t n = 0; n < passages.size(); ++n)
            text += (n ? "\n\n[" : "[") + std::to_string(n + 1) + "] " + passages[n].text;
        return text;
    };
    // Each reply gets a fresh session without tools and a token that nobody cancels, so the
    // calling thread is held until the model returns.
    const auto reply = [&](const std::string& prompt) {
        LanguageModelSession session(model, {}, instructions());
        return session.respond(prompt, {}, CancellationToken());
    };
    std::vector<SearchEngine::RetrievedChunk> first;
    if (!read([&] { first = engine.retrieve(question, kVerifyPassages, kVerifyChars, scope); })) return std::nullopt;
    if (first.empty()) return "NO CONTEXT (0 chunks retrieved) for “" + question + "”";
    const auto one = reply(excerpts(first) + "\n\nQUESTION: " + question);
    if (one.end != ModelReply::End::finished) return "ERROR: " + one.error;
    // The second session knows nothing of the first, so the earlier exchange travels in the
    // prompt, its answer cut to 400 characters. This branch returns its own report and skips the
    // source list below.
    if (followUp) {
        std::vector<SearchEngine::RetrievedChunk> second;
        if (!read([&] { second = engine.retrieve(*followUp, kVerifyPassages, kVerifyChars, std::nullopt); }))
            return std::nullopt;
        const auto two = reply("EARLIER IN THIS CONVERSATION:\nQ: " + question + "\nA: " +
                               graphemePrefix(one.text, kVerifyRecapChars) + "\n\n" + excerpts(second) +
                               "\n\nQUESTION: " + *followUp);
        if (two.end != ModelReply::End::finished) return "ERROR: " + two.error;
        return "TURN 1: " + one.text + "\n\nTURN 2 [" + *followUp + "]: " + two.text;
    }
    // A set, so a file that gave several passages is named once: passages from b, a and b give “a,
    // b”. A file whose record is gone shows as “?”.
    std::set<std::string> names;
    const bool named = read([&] {
        for (const auto& passage : first) {
            const auto record = store.scopesFacet().record(passage.fileId);
            names.insert(record ? record->name : "?");
        }
    });
    if (!named) return std::nullopt;
    std::string joined;
    for (const auto& name : names) joined += (joined.empty() ? "" : ", ") + name;
    return "PASS — sources [" + joined + "]\nANSWER: " + one.text;
}

}  // namespace orvane
