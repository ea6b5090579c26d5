/*
 * Holds a conversation with a language model through an interchangeable backend. streamResponse is
 * the core: it adds the prompt to the transcript, generates, and as long as the reply is a tool
 * call it runs the tool, adds the result and generates again. respond is the same without
 * snapshots; respondGuided builds on it to get JSON that follows a schema. conforms checks both
 * guided replies and tool arguments. A failed or cancelled generation takes its whole exchange
 * back out of the transcript.
 */
#include "answer/system_language_model.h"

#include "answer/model_reply_json.h"
#include "base/text.h"

#include <algorithm>

namespace orvane {

namespace {

using json = nlohmann::json;

constexpr std::string_view kToolCallOpen = "<tool_call>";
constexpr std::string_view kToolCallClose = "</tool_call>";

// Stands in where there is no model, so a session needs no special case: generate fails at once
// with the message for the reason and hands out no piece.
class UnavailableBackend final : public ModelBackend {
public:
    explicit UnavailableBackend(ModelAvailability::Reason reason) : reason_(reason) {}
    ModelAvailability availability() const override { return ModelAvailability::unavailable(reason_); }
    ModelReply generate(const ModelTranscript&, const ModelGenerationOptions&,
                        const std::function<void(std::string_view)>&, const CancellationToken&) override {
        return {ModelReply::End::failed, {}, availability().message()};
    }

private:
    ModelAvailability::Reason reason_;
};

// Returns false so that a check can record its reason and give up in one statement; `error` may be
// null.
bool fail(std::string* error, std::string why) {
    if (error) *error = std::move(why);
    return false;
}

// Checks the part of JSON Schema handled below and ignores other keywords; properties the schema
// does not list are accepted. It stops at the first mismatch, with `where` naming the place. Each
// recursive step also goes down one level in the schema, so the schema bounds the depth.
bool conformsTo(const json& value, const json& schema, const std::string& where, std::string* error) {
    if (!schema.is_object()) return true;
    // An enum decides alone, before any type is looked at. With the title "SortKey", the value
    // "newest" gives: "newest" is not a case of SortKey.
    if (const auto choices = schema.find("enum"); choices != schema.end() && choices->is_array()) {
        for (const auto& choice : *choices)
            if (choice == value) return true;
        const std::string type = schema.value("title", where);
        return fail(error, (value.is_string() ? "\"" + value.get<std::string>() + "\"" : value.dump()) +
                               " is not a case of " + type);
    }
    // A schema without a type gives "", which matches no branch below, so the value is accepted.
    const std::string type = schema.value("type", "");
    const auto wrong = [&] { return fail(error, where + " is not of type " + type); };
    if (type == "object") {
        if (!value.is_object()) return wrong();
        if (const auto required = schema.find("required"); required != schema.end() && required->is_array())
            for (const auto& name : *required)
                if (name.is_string() && !value.contains(name.get<std::string>()))
                    return fail(error, where + " lacks \"" + name.get<std::string>() + "\"");
        // Absent properties are passed over here; those that must be present were caught above.
        if (const auto properties = schema.find("properties"); properties != schema.end() && properties->is_object())
            for (const auto& [name, property] : properties->items())
                if (const auto found = value.find(name); found != value.end())
                    if (!conformsTo(*found, property, "\"" + name + "\"", error)) return false;
        return true;
    }
    if (type == "array") {
        if (!value.is_array()) return wrong();
        if (const auto items = schema.find("items"); items != schema.end())
            for (std::size_t i = 0; i < value.size(); ++i)
                if (!conformsTo(value[i], *items, where + "[" + std::to_string(i) + "]", error)) return false;
        return true;
    }
    if (type == "string" && !value.is_string()) return wrong();
    // What counts is how the number is written: 3 passes, but 3.0 is parsed as floating point and
    // fails. "number" takes both.
    if (type == "integer" && !value.is_number_integer() && !value.is_number_unsigned()) return wrong();
    if (type == "number" && !value.is_number()) return wrong();
    if (type == "boolean" && !value.is_boolean()) return wrong();
    return true;
}

// A reply that is only a call in the models' convention:
// <tool_call>{"name": …, "arguments": {…}}</tool_call>.
struct ToolCall {
    std::string name;
    std::string arguments;
};
std::optional<ToolCall> parseToolCall(std::string_view reply) {
    const std::string_view text = trimmedWhitespace(reply);
    // Text before or after the markers makes the whole an ordinary reply.
    if (!text.starts_with(kToolCallOpen) || !text.ends_with(kToolCallClose)) return std::nullopt;
    // The markers cannot overlap, since "<" stands only at the start of the opening one, so this
    // length does not wrap below zero.
    const auto inner = text.substr(kToolCallOpen.size(), text.size() - kToolCallOpen.size() - kToolCallClose.size());
    std::string refused;
    const auto parsed = ModelReplyJson::parse(inner, refused);
    // A malformed call is no error: the caller treats the text as the reply.
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json& call = *parsed;
    const auto name = call.find("name");
    const auto arguments = call.find("arguments");
    if (name == call.end() || !name->is_string() || arguments == call.end()) return std::nullopt;
    // Some replies carry the arguments as a JSON string of the object.
    if (arguments->is_string()) return ToolCall{name->get<std::string>(), arguments->get<std::string>()};
    // Turned back into text because conforms and the tool both take JSON text.
    return ToolCall{name->get<std::string>(), arguments->dump()};
}

// True while the reply so far may still turn out to be a tool call: it is not
// shown until that is decided.
bool mayBeToolCall(std::string_view reply) {
    const auto text = trimmed(reply, isWhitespaceCodePoint);
    if (text.empty()) return true;
    // Shorter than the marker, it is undecided while it is a beginning of it: "<tool" is held
    // back, "<b>" is not.
    if (text.size() < kToolCallOpen.size()) return kToolCallOpen.starts_with(text);
    return text.starts_with(kToolCallOpen);
}

// The JSON of a guided reply: the text without a Markdown code fence around it.
std::string_view unfenced(std::string_view reply) {
    auto text = trimmedWhitespace(reply);
    if (!text.starts_with("```")) return text;
    const auto firstLine = text.find('\n');
    const auto close = text.rfind("```");
    // With no closing fence rfind finds the opening one at 0, before the line break, and the text
    // is left as it is. Otherwise the first line goes whole, with a language name such as "json"
    // on it.
    if (firstLine == std::string_view::npos || close <= firstLine) return text;
    return trimmedWhitespace(text.substr(firstLine + 1, close - firstLine - 1));
}

}  // namespace

void CancellationToken::cancel() const {
    {
        // Set under the mutex although the flag is atomic: otherwise a waiter could test it, miss
        // the notification and then sleep for good.
        std::lock_guard lock(state_->mutex);
        state_->cancelled = true;
    }
    state_->changed.notify_all();
}

void CancellationToken::waitUntilCancelled() const {
    std::unique_lock lock(state_->mutex);
    // The predicate makes an already cancelled token return at once and ignores spurious wakeups.
    state_->changed.wait(lock, [&] { return state_->cancelled.load(); });
}

std::string ModelAvailability::message() const {
    if (available) return {};
    switch (reason) {
    case Reason::deviceNotEligible:
        return "This computer doesn’t have enough memory to run a local model, which Ask Orvane needs.";
    case Reason::notEnabled:
        return "The standard model isn’t on this computer yet. Download it here or in Settings ▸ Ask Orvane, or "
               "choose the Big engine.";
    case Reason::modelNotReady: return "The local model is still loading — try again in a moment.";
    case Reason::other: break;
    }
    return "Ask Orvane’s model isn’t available right now.";
}

std::shared_ptr<SystemLanguageModel> SystemLanguageModel::unavailable(ModelAvailability::Reason reason) {
    return std::make_shared<SystemLanguageModel>(std::make_shared<UnavailableBackend>(reason));
}

LanguageModelSession::LanguageModelSession(std::shared_ptr<SystemLanguageModel> model, std::vector<ModelTool> tools,
                                           std::string instructions)
    : model_(std::move(model)), tools_(std::move(tools)) {
    transcript_.instructions = std::move(instructions);
    // The transcript points into tools_, so that vector must not change after this.
    for (const auto& tool : tools_) transcript_.tools.push_back(&tool);
}

ModelReply LanguageModelSession::streamResponse(const std::string& prompt, const ModelGenerationOptions& options,
                                                const std::function<void(const std::string&)>& snapshot,
                                                const CancellationToken& cancel) {
    using Role = ModelTranscript::Entry::Role;
    // The length to return to when the exchange fails; it covers the prompt and any tool rounds
    // after it.
    const std::size_t before = transcript_.entries.size();
    transcript_.entries.push_back({Role::user, prompt});
    // Tools run in at most kMaxToolRounds rounds. In the round after those the text is returned as
    // the reply even if it is another call, which ends the loop.
    for (int round = 0;; ++round) {
        std::string text;
        bool shown = false;
        auto reply = model_->backend().generate(
            transcript_, options,
            [&](std::string_view piece) {
                text += piece;
                // Once shown, a reply stays shown. A snapshot carries the whole text so far, so
                // pieces held back earlier are not lost: "<" then "b>" gives one snapshot, "<b>".
                if (shown || !mayBeToolCall(text)) {
                    shown = true;
                    if (snapshot) snapshot(text);
                }
            },
            cancel);
        reply.text = text;
        // A cancellation that arrives just as the backend finishes still counts, so no tool runs
        // after it.
        if (reply.end == ModelReply::End::finished && cancel.isCancelled()) reply.end = ModelReply::End::cancelled;
        if (reply.end != ModelReply::End::finished) {
            transcript_.entries.resize(before);
            return reply;
        }
        transcript_.entries.push_back({Role::assistant, text});
        const auto call = tools_.empty() || round == kMaxToolRounds ? std::nullopt : parseToolCall(text);
        if (!call) {
            if (!shown && snapshot) snapshot(text);  // held back as a possible call: it is the reply after all
            return reply;
        }
        // An unknown tool, arguments that break the schema and a failed call all go back to the
        // model as an "Error: " entry, so it can correct itself in the next round. The tool sees
        // only arguments that conform.
        const auto tool = std::find_if(tools_.begin(), tools_.end(), [&](const auto& t) { return t.name == call->name; });
        std::string error;
        std::optional<std::string> result;
        if (tool == tools_.end())
            error = "there is no tool named \"" + call->name + "\"";
        else if (conforms(call->arguments, tool->parametersSchema, &error))
            result = tool->call(call->arguments, &error);
        transcript_.entries.push_back({Role::toolResponse, result ? *result : "Error: " + error});
    }
}

ModelReply LanguageModelSession::respond(const std::string& prompt, const ModelGenerationOptions& options,
                                         const CancellationToken& cancel) {
    return streamResponse(prompt, options, {}, cancel);
}

ModelReply LanguageModelSession::respondGuided(const std::string& prompt, const std::string& schema,
                                               const ModelGenerationOptions& options, const CancellationToken& cancel) {
    std::string ask = prompt + "\n\nReply with only a JSON value that follows this schema, and nothing else:\n" + schema;
    std::string why;
    // Two attempts. The second prompt can be short because the session's transcript still holds
    // the schema and the rejected reply.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto reply = respond(ask, options, cancel);
        // A failure or cancellation is returned at once; only a finished reply that breaks the
        // schema is asked for again.
        if (reply.end != ModelReply::End::finished) return reply;
        const std::string value(unfenced(reply.text));
        if (conforms(value, schema, &why)) {
            reply.text = value;
            return reply;
        }
        ask = "That reply could not be used: " + why + ". Reply again with only a JSON value that follows the schema.";
    }
    return {ModelReply::End::failed, {}, "The model’s reply didn’t follow the schema: " + why};
}

bool LanguageModelSession::conforms(std::string_view text, const std::string& schema, std::string* error) {
    std::string refused;
    const auto value = ModelReplyJson::parse(text, refused);
    // An empty `refused` means the text is not JSON; otherwise it names the cap that was exceeded,
    // and the model reads that in the retry.
    if (!value) return fail(error, refused.empty() ? "the reply is not JSON" : "the reply is refused: " + refused);
    // The schema is the program's own.
    const auto parsedSchema = json::parse(schema, nullptr, false);
    if (parsedSchema.is_discarded()) return fail(error, "the schema is not JSON");
    return conformsTo(*value, parsedSchema, "the value", error);
}

}  // namespace orvane
