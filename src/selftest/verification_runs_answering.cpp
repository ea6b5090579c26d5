// The launch-time runs of the answering side and the organisation: one
// verified answer, questions through the answering engine and through the
// local model, the summariser's digest, the conversation history, and the
// organising backup's export and restore.

#include "selftest/verification_runs.h"

#include "answer/ask_orvane.h"
#include "answer/background_summariser.h"
#include "answer/local_model_engine.h"
#include "app/app_state.h"
#include "app/system_memory.h"
#include "base/log.h"
#include "base/text.h"
#include "search/search_engine.h"
#include "selftest/verification_dispatch.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_conversations.h"
#include "store/index_store_portable.h"
#include "store/portable_snapshots.h"

#include <charconv>
#include <chrono>
#include <memory>

namespace orvane::VerificationRuns {

namespace {

using namespace std::chrono_literals;

// The value of `variable`, read afresh; absent when it is not set.
std::optional<std::string> environmentValue(const char* variable) {
    // The map is kept in a local so that the iterator stays valid until its text is copied into
    // the result. A variable set to the empty text comes back as that empty text, which callers
    // can tell from absent.
    const auto environment = VerificationDispatch::processEnvironment();
    const auto found = environment.find(variable);
    if (found == environment.end()) return std::nullopt;
    return found->second;
}

// Shared default for the local-model, digest and history runs; ORVANE_ASK_Q replaces it.
constexpr const char* kThemesQuestion = "What are the main themes across my documents?";

// The question of a run: ORVANE_ASK_Q as it is (the empty text included), else the run's own.
std::string question(const char* fallback) { return environmentValue("ORVANE_ASK_Q").value_or(fallback); }

// Checks `done` once a second, at most `polls` times; stops early when it returns true.
void pollEverySecond(AppState& state, int polls, std::function<bool()> done, Work then = nullptr) {
    // Reached with no checks left. `then` runs here too, so it cannot tell from being called
    // whether `done` ever held and has to look at the state itself.
    if (polls <= 0) {
        if (then) then();
        return;
    }
    // The first check comes a second after the call, not at once: with polls = 2, `done` is asked
    // after one and two seconds, and `then` follows the second check directly. `state` is captured
    // by reference and must outlive the chain.
    state.main().postAfter(1s, [&state, polls, done = std::move(done), then = std::move(then)]() mutable {
        if (done()) {
            if (then) then();
            return;
        }
        // Each round schedules the next with one check fewer, so the main thread is free in
        // between. The lambda is mutable so that it can move both functions on.
        pollEverySecond(state, polls - 1, std::move(done), std::move(then));
    });
}

// Without ORVANE_MLX_MODEL the current choice stays. The memory size given to the lookup comes
// from the environment's own function when one is set, else from the machine.
void selectLocalModel(AppState& state) {
    if (const auto id = environmentValue("ORVANE_MLX_MODEL")) {
        const auto memory = state.environment().memory ? state.environment().memory() : physicalMemory();
        state.localModels().setModel(LocalModel::named(*id, memory));
    }
}

}  // namespace

// Reads the whole text as one decimal number. std::from_chars accepts a minus but no plus, so one
// leading plus is taken off first: "+12" gives 12, while "++12", a lone "+" and the empty text
// give nothing.
std::optional<std::int64_t> cairnIdValue(std::string_view value) {
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    if (value.empty() || value.front() == '+') return std::nullopt;
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), id);
    // A number too large for 64 bits sets `error`. Text after the digits leaves `end` short of the
    // end: "12a" stops at the "a" and is refused rather than read as 12.
    if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return id;
}

// Cuts the list at `limit` without a sign that more follow, so callers log the full count beside
// it. {4, 7, 9} with limit 2 gives "[4, 7]"; no ids give "[]".
std::string idList(const std::vector<std::int64_t>& ids, std::size_t limit) {
    std::string text = "[";
    for (std::size_t i = 0; i < ids.size() && i < limit; ++i) text += (i ? ", " : "") + std::to_string(ids[i]);
    return text + "]";
}

// An absent line means that the turn is still under way. askThroughEngineRun relies on this to go
// on polling, so a new state that ends a turn needs a line of its own here.
std::optional<std::string> turnLine(const std::string& tag, const std::string& question, const AskOrvane::Turn& turn) {
    switch (turn.state.kind) {
    case AskOrvane::TurnState::Kind::done: {
        std::vector<std::string> names;
        for (const auto& source : turn.sources) names.push_back(source.name);
        return "Orvane " + tag + " [" + question + "] sources=" + quotedList(names) + " → " + turn.answer;
    }
    case AskOrvane::TurnState::Kind::noContext: return "Orvane " + tag + ": noContext";
    case AskOrvane::TurnState::Kind::failed: return "Orvane " + tag + " FAILED: " + turn.state.message;
    case AskOrvane::TurnState::Kind::thinking:
    case AskOrvane::TurnState::Kind::streaming: return std::nullopt;
    }
    return std::nullopt;
}

std::string loadStateText(const ModelLoadState& state) {
    switch (state.kind) {
    case ModelLoadState::Kind::idle: return "idle";
    case ModelLoadState::Kind::downloading: {
        char fraction[32];
        // %g drops trailing zeros: a fraction of 0.5 reads "downloading(0.5)", and 0 reads
        // "downloading(0)".
        std::snprintf(fraction, sizeof fraction, "%g", state.fraction);
        return std::string("downloading(") + fraction + ")";
    }
    case ModelLoadState::Kind::loading: return "loading";
    case ModelLoadState::Kind::ready: return "ready";
    case ModelLoadState::Kind::failed: return "failed(\"" + state.message + "\")";
    }
    return "idle";
}

std::string digestReport(int built, int total, int available, const std::string& question,
                         const std::vector<SearchEngine::DigestLine>& lines) {
    std::string text = "Orvane DIGEST\n  summarised: " + std::to_string(built) + "/" + std::to_string(total) +
                       "\n  available:  " + std::to_string(available) + "\n  for “" + question + "” → " +
                       std::to_string(lines.size()) + " lines\n  top 5:\n";
    // The count above covers the whole list, while at most five lines are written out. The line
    // break goes before each entry but the first, so the report does not end in one after its last
    // entry.
    for (std::size_t i = 0; i < lines.size() && i < 5; ++i) {
        text += (i ? "\n" : "") + std::string("    • ") + lines[i].name + ": " + lines[i].summary;
    }
    return text;
}

// Without a latest conversation the title is a dash and the saved turns are 0. The scope reads
// "whole library" both then and when the conversation has no scope label.
std::string historyReport(const HistoryFacts& facts) {
    const auto& latest = facts.latest;
    return "Orvane HISTORY\n  conversations: " + std::to_string(facts.before) + " → " + std::to_string(facts.after) +
           "\n  title:         " + (latest ? latest->title : std::string("—")) +
           "\n  turns saved:   " + std::to_string(latest ? latest->turnCount : 0) +
           "\n  after new:     " + std::to_string(facts.turnsAfterNew) + " turns in memory" +
           "\n  after reopen:  " + std::to_string(facts.turnsAfterReopen) + " turns, " +
           std::to_string(facts.firstTurnSources) + " sources, answer " + std::to_string(facts.firstAnswerChars) +
           " chars\n  scope:         " +
           (latest && latest->scopeLabel ? *latest->scopeLabel : std::string("whole library"));
}

// ---- Runs ----

void askVerifyRun(AppState& state) {
    // The question and the scope are read from the environment when the four seconds are over, not
    // when the run is requested.
    state.main().postAfter(4s, [&state] {
        const auto asked = question("What does the book say about living in community and sharing possessions?");
        auto& ask = state.askOrvane();
        if (const auto value = environmentValue("ORVANE_ASK_SCOPE_CAIRN")) {
            // A value that is not a whole number sets no scope, and the question is still asked.
            // With a valid id, the scope holds the files of the cairn's whole tree as they are at
            // this moment.
            if (const auto cairn = cairnIdValue(*value)) {
                const auto ids = state.store().cairnsFacet().fileIdsInCairnTree(*cairn);
                ask.setScope(AskOrvane::Scope{AskOrvane::FileIdSet(ids.begin(), ids.end()),
                                              "Cairn " + std::to_string(*cairn), {}});
                log("Orvane Ask scope → Cairn ", *cairn, ": ", ids.size(), " files ", idList(ids, 20));
            }
        }
        // The report callback holds its own copy of the question, because it may run after this
        // task has returned. The second question is passed as absent when ORVANE_ASK_Q2 is not
        // set.
        ask.verifyInBackground(asked, environmentValue("ORVANE_ASK_Q2"), [asked](const std::string& report) {
            log("Orvane Ask verify [", asked, "] → ", report);
        });
    });
}

// One path serves both engines: `localModel` picks the delay, the default question, the log tag
// and the number of checks, and turns the big model on or off.
void askThroughEngineRun(AppState& state, bool localModel) {
    const auto pause = localModel ? 3s : 5s;
    state.main().postAfter(pause, [&state, localModel] {
        if (localModel) selectLocalModel(state);
        auto& ask = state.askOrvane();
        ask.setUseBigModel(localModel);
        const auto asked = question(localModel ? kThemesQuestion : "What did I save most recently?");
        ask.ask(asked);
        const std::string tag = localModel ? "ASKMLX" : "ASKMETA";
        // The check is also the reporter: it logs the line in the same step that ends the polling,
        // so a finished turn is logged once. If no turn ends within the 180 or 120 checks, nothing
        // is logged, as no `then` is given.
        pollEverySecond(state, localModel ? 180 : 120, [&ask, tag, asked] {
            if (ask.turns().empty()) return false;
            const auto line = turnLine(tag, asked, ask.turns().back());
            if (line) log(*line);
            return line.has_value();
        });
    });
}

// Calls the model directly instead of going through AskOrvane::ask: it loads the model, retrieves
// passages, builds the prompt from AskOrvane's instructions and collects the streamed reply. Each
// stage starts from the callback or result of the one before.
void localModelRun(AppState& state) {
    state.main().postAfter(3s, [&state] {
        selectLocalModel(state);
        auto& local = state.localModels();
        const auto asked = question(kThemesQuestion);
        log("Orvane MLX verify: loading ", local.model().id, "…");
        // Asking for this run is the yes to its download.
        local.startDownload(local.model());
        local.ensureLoaded([&state, &local, asked] {
            // The callback can also arrive without a usable model, so both the state and the
            // container are checked before any retrieval; otherwise the state is logged and the
            // run ends.
            if (local.state().kind != ModelLoadState::Kind::ready || !local.container()) {
                log("Orvane MLX verify: NOT READY → ", loadStateText(local.state()));
                return;
            }
            log("Orvane MLX verify: model ready, retrieving…");
            const auto passages = state.searchEngine().retrieve(asked, 8, 9000, std::nullopt, std::nullopt);
            std::string excerpts;
            for (std::size_t i = 0; i < passages.size(); ++i) {
                // Passages are numbered from 1 with a blank line between them: "[1] first", then
                // "[2] second". With no passages the excerpts are empty and the question is still
                // put to the model.
                excerpts += (i ? "\n\n[" : "[") + std::to_string(i + 1) + "] " + passages[i].text;
            }
            const auto prompt = AskOrvane::instructions() + "\n\nEXCERPTS from the user’s files:\n" + excerpts +
                                "\n\nQUESTION: " + asked;
            // The reply runs while its handle lives: until its end.
            auto text = std::make_shared<std::string>();
            auto handle = std::make_shared<LocalModelEngine::Reply>();
            LocalModelEngine::ReplyEvents events;
            // Pieces are gathered in a string shared with the end callback, since both outlive
            // this function.
            events.piece = [text](std::string_view piece) { text->append(piece); };
            // This callback holds a share of the handle, which keeps the reply alive after the
            // enclosing function returns. It is mutable because it gives that share up at the end.
            events.end = [text, handle, asked](const LocalModelEngine::ReplyEnd& end) mutable {
                switch (end.kind) {
                case LocalModelEngine::ReplyEnd::Kind::complete:
                    // Thinking is stripped from the joined text, not from single pieces, since a
                    // marker could be split between two. Text gathered before a failure is not
                    // logged.
                    log("Orvane MLX verify [", asked, "] → ", LocalModelEngine::stripThinking(*text));
                    break;
                case LocalModelEngine::ReplyEnd::Kind::notReady:
                    log("Orvane MLX verify: STREAM ERROR the model is not loaded");
                    break;
                case LocalModelEngine::ReplyEnd::Kind::failed:
                    log("Orvane MLX verify: STREAM ERROR ", end.error);
                    break;
                }
                // Handle and callback keep each other alive; without this reset the cycle would
                // hold the reply and its text for good.
                handle.reset();
            };
            *handle = local.stream(prompt, std::move(events));
        });
    });
}

void digestRun(AppState& state) {
    state.main().postAfter(3s, [&state] {
        auto& digest = state.ensureLibraryDigest();
        digest.start();
        // Checks once a second while summarising runs, at most 600 times.
        pollEverySecond(state, 600, [&digest] { return !digest.isRunning(); }, [&state, &digest] {
            const auto asked = question(kThemesQuestion);
            const auto found = state.searchEngine().digest(asked, 30, 5000, std::nullopt);
            log(digestReport(digest.built(), digest.total(), found.available, asked, found.lines));
        });
    });
}

void historyRun(AppState& state) {
    state.main().postAfter(3s, [&state] {
        auto& ask = state.askOrvane();
        const auto asked = question(kThemesQuestion);
        // Counted before asking, so that a conversation saved by this question shows as a rise.
        // The later listing uses the same argument to keep the two counts comparable.
        const auto before = state.store().conversationsFacet().listConversations(200).size();
        ask.ask(asked);
        pollEverySecond(
            state, 180,
            [&ask] {
                if (ask.turns().empty()) return false;
                const auto kind = ask.turns().back().state.kind;
                // A failed turn does not count as an end here; the report then comes once the 180
                // checks have run out.
                return kind == AskOrvane::TurnState::Kind::done || kind == AskOrvane::TurnState::Kind::noContext;
            },
            [&state, &ask, before] {
                const auto rows = state.store().conversationsFacet().listConversations(200);
                HistoryFacts facts;
                facts.before = static_cast<int>(before);
                facts.after = static_cast<int>(rows.size());
                // The first row is taken as the latest conversation, so this depends on the order
                // in which the store lists them.
                if (!rows.empty()) facts.latest = rows.front();
                // The order matters: the turns in memory are cleared and counted first, so that
                // those counted after open() come from the store and not from the question just
                // asked.
                ask.newConversation();
                facts.turnsAfterNew = static_cast<int>(ask.turns().size());
                if (facts.latest) ask.open(facts.latest->id);
                facts.turnsAfterReopen = static_cast<int>(ask.turns().size());
                // With nothing reopened there is no first turn to read, and both facts keep their
                // initial values. The answer's length is counted in graphemes, not bytes.
                if (!ask.turns().empty()) {
                    facts.firstTurnSources = static_cast<int>(ask.turns().front().sources.size());
                    facts.firstAnswerChars = static_cast<int>(graphemeCount(ask.turns().front().answer));
                }
                log(historyReport(facts));
            });
    });
}

void organizingExportRun(AppState& state, const std::string& path) {
    state.main().postAfter(3s, [&state, path] {
        // A returned text is the reason for failure; it is logged and the summary is skipped.
        if (const auto failure = state.exportOrganizing(path)) {
            log("Orvane ORG export → ", *failure);
            return;
        }
        // A failure to assign ids does not stop the report. The summary describes a new export
        // taken from the store after this call, not the contents of the file just written.
        state.store().portableFacet().ensureGuids().ignoreFailure();
        log("Orvane ORG export → ok: ", state.store().portableFacet().exportPortableOrg().summary());
    });
}

void organizingRestoreRun(AppState& state, const std::string& path, UndoManager* undo) {
    // The path is copied because the work starts three seconds later; `undo` is a bare pointer and
    // must still be valid then.
    state.main().postAfter(3s, [&state, path, undo] {
        state.restoreOrganizing(path, undo, [](AppState::OrganizingRestore outcome) {
            // A missing summary is logged as "unreadable" and a missing failure as "ok"; the two
            // are reported independently of each other.
            log("Orvane ORG restore [", outcome.summary.value_or("unreadable"), "] → ",
                outcome.failure.value_or("ok"));
        });
    });
}

}  // namespace orvane::VerificationRuns
