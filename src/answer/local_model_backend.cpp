/*
 * Turns a transcript into the token ids of the Qwen3 chat format, runs the loaded model on them
 * and hands the reply on piece by piece. generate() takes model and gate from one access_() call,
 * builds the prompt with promptTokens(), and sends the output through a ThinkingFilter, which both
 * forwards it to the caller and collects the final text. The prompt already contains an empty
 * thinking block, so the filter matters only when the model opens another one.
 */
#include "answer/local_model_backend.h"

#include "ml/compute_gate.h"
#include "ml/language_model.h"
#include "ml/qwen3_tokenizer.h"

#include <nlohmann/json.hpp>

namespace orvane {

namespace {

using Role = ModelTranscript::Entry::Role;

// Thinking is turned off the models' way: the reply opens after an empty block.
constexpr std::string_view kThinkOpen = "<think>";
constexpr std::string_view kThinkClose = "</think>";

std::string toolsSection(const std::vector<const ModelTool*>& tools) {
    std::string out =
        "# Tools\n\nYou may call one or more functions to assist with the user query.\n\n"
        "You are provided with function signatures within <tools></tools> XML tags:\n<tools>";
    for (const auto* tool : tools) {
        // ordered_json keeps the keys in the order they are added, so the model reads name,
        // description and parameters in that order; plain json would sort them.
        nlohmann::ordered_json function = {{"name", tool->name}, {"description", tool->description}};
        // Parsed with exceptions off: a schema that is not JSON yields a discarded value here
        // instead of throwing.
        function["parameters"] = nlohmann::ordered_json::parse(tool->parametersSchema, nullptr, false);
        out += "\n" + nlohmann::ordered_json{{"type", "function"}, {"function", function}}.dump();
    }
    out += "\n</tools>\n\nFor each function call, return a json object with function name and arguments within "
           "<tool_call></tool_call> XML tags:\n<tool_call>\n{\"name\": <function-name>, \"arguments\": "
           "<args-json-object>}\n</tool_call>";
    return out;
}

// Leaves out a thinking block at the start of the reply, should the model write one anyway.
class ThinkingFilter {
public:
    // Keeps a reference to the callback, not a copy, so the callback must outlive the filter. An
    // empty callback is allowed: emit() then only collects the text.
    explicit ThinkingFilter(const std::function<void(std::string_view)>& out) : out_(out) {}
    void add(std::string_view piece) {
        if (passing_) {
            emit(piece);
            return;
        }
        // Pieces can split the tag, so output is held until the start is decided. "<th" waits,
        // because "ink>" may follow, while "<b" goes out at once.
        held_ += piece;
        const auto start = held_.find_first_not_of(" \n");
        if (start == std::string::npos) return;
        const std::string_view rest = std::string_view(held_).substr(start);
        if (rest.size() < kThinkOpen.size() && kThinkOpen.starts_with(rest)) return;
        if (!rest.starts_with(kThinkOpen)) {
            passing_ = true;
            emit(held_);
            return;
        }
        const auto close = held_.find(kThinkClose);
        // Until the closing tag arrives nothing is passed on, so a reply that ends inside the
        // block leaves text() empty.
        if (close == std::string::npos) return;
        passing_ = true;
        const auto after = held_.find_first_not_of(" \n", close + kThinkClose.size());
        if (after != std::string::npos) emit(std::string_view(held_).substr(after));
    }
    const std::string& text() const { return text_; }

private:
    void emit(std::string_view piece) {
        text_ += piece;
        if (out_) out_(piece);
    }
    const std::function<void(std::string_view)>& out_;
    std::string held_;
    std::string text_;
    bool passing_ = false;
};

}  // namespace

ModelAvailability LocalModelBackend::availability() const {
    // Without an access function the default LocalModelAccess stands in: no model, with the reason
    // notEnabled.
    const auto access = access_ ? access_() : LocalModelAccess{};
    return access.model ? ModelAvailability::ready() : ModelAvailability::unavailable(access.unavailableReason);
}

std::vector<int> LocalModelBackend::promptTokens(const Qwen3Tokenizer& tokenizer, const ModelTranscript& transcript) {
    const auto imStart = tokenizer.addedToken("<|im_start|>");
    const auto imEnd = tokenizer.addedToken("<|im_end|>");
    std::vector<int> ids;
    const auto text = [&](std::string_view plain) {
        const auto part = tokenizer.encode(plain);
        ids.insert(ids.end(), part.begin(), part.end());
    };
    // Markup of the format: its added token when the vocabulary has one.
    const auto markup = [&](std::string_view spelling) {
        if (const auto id = tokenizer.addedToken(spelling))
            ids.push_back(*id);
        else
            text(spelling);
    };
    const auto open = [&](std::string_view role) {
        // Turn marks are pushed as ids, not spelled out through text(), and are left out if the
        // vocabulary lacks them.
        if (imStart) ids.push_back(*imStart);
        text(std::string(role) + "\n");
    };
    const auto close = [&] {
        if (imEnd) ids.push_back(*imEnd);
        text("\n");
    };
    std::string system = transcript.instructions;
    if (!transcript.tools.empty()) system += (system.empty() ? "" : "\n\n") + toolsSection(transcript.tools);
    if (!system.empty()) {
        open("system");
        text(system);
        close();
    }
    for (const auto& entry : transcript.entries) {
        switch (entry.role) {
        case Role::user:
            open("user");
            text(entry.text);
            break;
        case Role::assistant:
            open("assistant");
            text(entry.text);
            break;
        case Role::toolResponse:
            // A tool's result travels as a user turn of its own, told apart by the marks around
            // its text.
            open("user");
            markup("<tool_response>");
            text("\n" + entry.text + "\n");
            markup("</tool_response>");
            break;
        }
        close();
    }
    // This last turn stays open, without close(), so that the model goes on writing where the
    // prompt stops.
    open("assistant");
    markup(kThinkOpen);
    text("\n\n");
    markup(kThinkClose);
    text("\n\n");
    return ids;
}

ModelReply LocalModelBackend::generate(const ModelTranscript& transcript, const ModelGenerationOptions& options,
                                       const std::function<void(std::string_view)>& piece,
                                       const CancellationToken& cancel) {
    // The local copy shares ownership of the model, so the weights stay in memory until this reply
    // ends, even if their other owners let go meanwhile.
    const auto access = access_ ? access_() : LocalModelAccess{};
    if (!access.model)
        return {ModelReply::End::failed, {}, ModelAvailability::unavailable(access.unavailableReason).message()};
    const auto prompt = promptTokens(access.model->tokenizer(), transcript);
    GenerationParameters parameters;
    if (options.progress) parameters.progressTokens = ModelProgress::kPromptChunk;
    // A limit of zero or less becomes one token.
    if (options.maximumResponseTokens) parameters.maxTokens = std::max(1, *options.maximumResponseTokens);
    if (options.temperature) parameters.temperature = static_cast<float>(*options.temperature);
    ThinkingFilter filter(piece);
    GenerationCallbacks callbacks;
    callbacks.text = [&filter](std::string_view text) { filter.add(text); };
    callbacks.cancel = cancel.flag();
    const auto report = [&](ModelProgress::Kind kind, std::size_t done = 0, std::size_t total = 0) {
        if (options.progress) options.progress({kind, done, total});
    };
    callbacks.prefillProgress = [&](std::size_t done, std::size_t total) {
        report(ModelProgress::Kind::readingPrompt, done, total);
    };
    const auto run = [&] {
        // Reported from inside the gate, so that it marks the real start and comes after
        // waitingForCompute.
        report(ModelProgress::Kind::started);
        return access.model->generate(prompt, parameters, callbacks);
    };
    if (access.gate && access.gate->isBusy()) report(ModelProgress::Kind::waitingForCompute);
    const auto result = access.gate ? access.gate->withGate(run) : run();
    ModelReply reply;
    // Set before the outcome is looked at: a cancelled or failed reply keeps the text that had
    // come through.
    reply.text = filter.text();
    switch (result.end) {
    case GenerationResult::End::endOfTurn:
    // Reaching the token limit ends a reply as normally as the model's own end of turn.
    case GenerationResult::End::tokenLimit: reply.end = ModelReply::End::finished; break;
    case GenerationResult::End::cancelled: reply.end = ModelReply::End::cancelled; break;
    case GenerationResult::End::failed:
        reply.end = ModelReply::End::failed;
        reply.error = result.error;
        break;
    }
    return reply;
}

}  // namespace orvane
