/*
 * Turns a document's opening into one sentence to store. summarize either cuts the text with
 * extractive or sends a request through runModel and passes the reply to clean, with extractive as
 * the fallback. runModel puts the call on the worker and races it against a deadline. Two members
 * tie callbacks to the writer's life: calls_ holds the tokens the destructor cancels, and alive_
 * tells a late callback that the writer is gone.
 */
#include "answer/summary_writer.h"

#include "answer/model_reply_json.h"
#include "answer/system_language_model.h"
#include "base/deadline.h"
#include "base/log.h"
#include "base/serial_queue.h"
#include "base/text.h"
#include "search/search_engine.h"

#include <nlohmann/json.hpp>

#include <array>
#include <mutex>
#include <vector>

namespace orvane {

namespace {

// The first match wins, so a longer lead-in must stand before its own beginning: with "this
// document" first, "This document is a lease" would become "Is a lease". Entries are lowercase
// ASCII, which stripOpener relies on.
constexpr std::array<std::string_view, 13> kLeadIns = {
    "this document is", "this file is", "the document is", "the file is", "the text is",
    "this document",    "this file",    "the document",    "the file",    "the text",
    "document is",      "summary:",     "document:",
};

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Blanks, colons, commas, dashes: what separates a lead-in from the sentence.
bool isOpenerPunctuation(char32_t c) {
    return c == U' ' || c == U':' || c == U',' || c == U'\u2014' || c == U'\u2013' || c == U'-';
}

bool isStraightQuote(char32_t c) { return c == U'"' || c == U'\''; }

}  // namespace

// Held by shared pointer, so a call can still sign itself off after the writer is gone. The mutex
// is needed because entries are added by the caller of runModel and erased on the worker.
struct SummaryWriter::Calls {
    std::mutex mutex;
    std::uint64_t next = 0;
    std::map<std::uint64_t, CancellationToken> running;
};

const std::string& SummaryWriter::instructions() {
    static const std::string text =
        "You describe documents in one sentence, for an index of someone\u2019s own files.\n\n"
        "Name the subject in concrete nouns: what it covers, what kind of thing it is. A reader who has never "
        "opened it should be able to tell from your sentence whether it is worth opening.\n\n"
        "Reply with the sentence and nothing else \u2014 no JSON, no braces, no field names, no quotation marks, "
        "no preamble. Never start with \u201cThis document\u201d, \u201cThe document\u201d, \u201cThis file\u201d, "
        "\u201cThe text\u201d, or the file\u2019s name; start with the subject itself. Do not evaluate or "
        "recommend. Thirty words at most.";
    return text;
}

SummaryWriter::SummaryWriter(MainExecutor& main, std::shared_ptr<SystemLanguageModel> model)
    : main_(main),
      model_(std::move(model)),
      alive_(std::make_shared<bool>(true)),
      calls_(std::make_shared<Calls>()),
      worker_(std::make_unique<SerialQueue>("summary-model")) {}

SummaryWriter::~SummaryWriter() {
    {
        // The lock must be released before the worker is joined: each cancelled call takes the
        // same mutex to erase its entry, and holding it here would deadlock.
        std::lock_guard lock(calls_->mutex);
        for (auto& [id, token] : calls_->running) token.cancel();
    }
    worker_.reset();  // joins once the cancelled calls have returned
}

bool SummaryWriter::modelAvailable() const { return model_ && model_->availability().available; }

std::string SummaryWriter::prompt(std::string_view name, std::string_view collapsedText) {
    return "FILE NAME: " + std::string(name) + "\nOPENING OF THE DOCUMENT:\n" +
           graphemePrefix(collapsedText, kPromptChars);
}

void SummaryWriter::summarize(const std::string& name, const std::string& excerpt, bool useModel,
                              std::function<void(Summary)> done) {
    std::string text = SearchEngine::collapse(excerpt);
    // This branch and the next call `done` before summarize returns, so a caller must be ready for
    // that.
    if (text.empty()) {
        done({});
        return;
    }
    if (!useModel || !modelAvailable()) {
        done({extractive(text, kExtractiveLimit), kExtractiveLabel, false});
        return;
    }
    // Built before `text` is moved into the callback, which keeps it for the fallback.
    std::string request = prompt(name, text);
    runModel(std::move(request), instructions(), kDeadlineSeconds,
             [name, text = std::move(text), done = std::move(done)](ModelAnswer answer) {
                 if (answer.timedOut) {
                     log("Orvane digest: summary timed out for ", name, " \u2014 using its opening instead");
                     done({extractive(text, kExtractiveLimit), kExtractiveLabel, true});
                     return;
                 }
                 // A failed call and a reply that clean rejects both end up empty here and fall
                 // back to the opening, with timedOut left false.
                 std::string sentence = answer.reply ? clean(*answer.reply) : std::string();
                 if (!sentence.empty()) {
                     done({std::move(sentence), kModelLabel, false});
                 } else {
                     done({extractive(text, kExtractiveLimit), kExtractiveLabel, false});
                 }
             });
}

void SummaryWriter::runModel(std::string prompt, std::string instructions, double timeoutSeconds,
                             std::function<void(ModelAnswer)> done) {
    CancellationToken cancel;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(calls_->mutex);
        id = calls_->next++;
        calls_->running.emplace(id, cancel);
    }
    // Captures the shared calls and not `this`, so it can run when the writer no longer exists.
    auto finished = [calls = calls_, id] {
        std::lock_guard lock(calls->mutex);
        calls->running.erase(id);
    };
    std::weak_ptr<bool> alive = alive_;
    SerialQueue* worker = worker_.get();
    withDeadline<std::string>(
        main_, timeoutSeconds,
        [alive, worker, model = model_, prompt = std::move(prompt), instructions = std::move(instructions), cancel,
         finished](std::function<void(std::optional<std::string>)> reply) {
            // The worker belongs to the writer; once it is gone nothing more is asked.
            if (!alive.lock()) {
                finished();
                reply(std::nullopt);
                return;
            }
            worker->async([model, prompt, instructions, cancel, finished, reply] {
                LanguageModelSession session(model, {}, instructions);
                ModelReply answer = session.respond(prompt, {}, cancel);
                // The token is taken off the list before the result is reported. A cancelled call
                // then reports no text and logs nothing; only a failure is logged.
                finished();
                if (answer.end == ModelReply::End::finished) {
                    reply(std::move(answer.text));
                    return;
                }
                if (answer.end == ModelReply::End::failed) log("Orvane digest summary failed: ", answer.error);
                reply(std::nullopt);
            });
        },
        [alive, cancel, done = std::move(done)](DeadlineResult<std::string> result) {
            // A call past its deadline is stopped, not left running beside the next one.
            if (result.timedOut) cancel.cancel();
            // Tested after the cancellation, so a late call is stopped even when nobody is left to
            // receive its result.
            if (!alive.lock()) return;
            done({std::move(result.value), result.timedOut});
        });
}

std::optional<std::string> SummaryWriter::longestString(std::string_view json) {
    std::string refused;
    const auto parsed = ModelReplyJson::parse(json, refused);
    if (!parsed) return std::nullopt;
    const nlohmann::json& value = *parsed;
    std::optional<std::string> taken;
    std::size_t takenLength = 0;
    // Depth first, elements in order, without recursion: a reply may nest deeply.
    std::vector<const nlohmann::json*> pending{&value};
    // The last entry is visited next, so children are pushed in reverse to come out in order.
    // Object members come in the order nlohmann::json stores them, sorted by key, and keys
    // themselves are not candidates.
    while (!pending.empty()) {
        const nlohmann::json* node = pending.back();
        pending.pop_back();
        if (node->is_string()) {
            const auto& text = node->get_ref<const std::string&>();
            const std::size_t length = graphemeCount(text);
            // Strictly longer, so the first of equals stays: in ["a", "bcd", "efg"] "a" is taken,
            // then "bcd", and "efg" changes nothing. Empty strings are never taken.
            if ((!taken && !text.empty()) || (taken && length > takenLength)) {
                taken = text;
                takenLength = length;
            }
        } else if (node->is_array() || node->is_object()) {
            std::vector<const nlohmann::json*> children;
            for (const auto& child : *node) children.push_back(&child);
            for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
        }
    }
    return taken;
}

std::string SummaryWriter::clean(std::string_view reply) {
    // The byte cap comes first, so all later steps work on bounded text. A JSON value cut short
    // here no longer parses, leaves an empty text and so makes summarize use the opening.
    std::string text(trimmedWhitespace(cutAtCodePoint(reply, kMaxReplyBytes)));
    if (startsWith(text, "{") || startsWith(text, "[")) text = longestString(text).value_or(std::string());
    text = SearchEngine::collapse(text);
    // Quotes go before the lead-in, which is matched only at the very start of the text.
    text = std::string(trimmed(text, isStraightQuote));
    text = stripOpener(text);
    if (graphemeCount(text) < kMinimumChars) return {};
    return extractive(text, kModelSentenceLimit);
}

std::string SummaryWriter::stripOpener(std::string_view text) {
    const std::string lower = lowercased(text);
    for (std::string_view leadIn : kLeadIns) {
        if (!startsWith(lower, leadIn)) continue;
        // Lowercasing can change byte lengths, so the cut is counted in characters of the original
        // text. "Summary: tax return for 2021" loses 8 characters, then the blank, and becomes
        // "Tax return for 2021".
        const std::string_view rest = trimmed(text.substr(graphemeOffset(text, leadIn.size())), isOpenerPunctuation);
        // Too little would remain, so the lead-in stays: "This file is empty." would shrink to the
        // 6 characters of "empty.". Shorter lead-ins are not tried after this.
        if (graphemeCount(rest) < kMinimumChars) return std::string(text);
        const std::size_t firstEnd = graphemeOffset(rest, 1);
        return uppercased(rest.substr(0, firstEnd)) + std::string(rest.substr(firstEnd));
    }
    return std::string(text);
}

std::string SummaryWriter::extractive(std::string_view text, std::size_t limit) {
    if (graphemeCount(text) <= limit) return std::string(text);
    const std::string cut = graphemePrefix(text, limit);
    const std::size_t mark = cut.find_last_of(".!?");
    // Only the last mark needs testing, as earlier ones leave even less. With a limit of 240, a
    // mark after 130 characters ends the sentence, while one after exactly 120 is too early and
    // the cut falls to a word.
    if (mark != std::string::npos && graphemeCount(std::string_view(cut).substr(0, mark)) > limit / 2) {
        return cut.substr(0, mark + 1);
    }
    const std::size_t blank = cut.rfind(' ');
    // The ellipsis takes the place of the blank, so the result stays within the limit.
    if (blank != std::string::npos) return cut.substr(0, blank) + "\u2026";
    return cut + "\u2026";
}

}  // namespace orvane
