#include "answer/scripted_model.h"

#include "base/text.h"

#include <cstdlib>

namespace orvane {

namespace {

// The unscripted reply: the start of the last prompt, in a fixed frame.
constexpr std::size_t kEchoChars = 120;

ScriptedModel::Reply echo(const ModelTranscript& transcript) {
    const std::string last = transcript.entries.empty() ? std::string() : transcript.entries.back().text;
    return {{"Scripted reply to: ", graphemePrefix(last, kEchoChars)}, ScriptedModel::Reply::End::finish, {}, {}};
}

}  // namespace

std::shared_ptr<ScriptedModel> ScriptedModel::create() {
    const char* gate = std::getenv(kEnvironmentGate);
    if (!gate || !*gate) return nullptr;
    return std::shared_ptr<ScriptedModel>(new ScriptedModel);
}

void ScriptedModel::enqueue(Reply reply) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(reply));
}

std::vector<ModelTranscript> ScriptedModel::transcripts() const {
    std::lock_guard lock(mutex_);
    return transcripts_;
}

ModelReply ScriptedModel::generate(const ModelTranscript& transcript, const ModelGenerationOptions& options,
                                   const std::function<void(std::string_view)>& piece,
                                   const CancellationToken& cancel) {
    Reply reply;
    {
        std::lock_guard lock(mutex_);
        transcripts_.push_back(transcript);
        if (queue_.empty()) {
            reply = echo(transcript);
        } else {
            reply = std::move(queue_.front());
            queue_.pop_front();
        }
    }
    if (reply.before) reply.before(options.progress);
    ModelReply out;
    for (const auto& text : reply.pieces) {
        if (cancel.isCancelled()) {
            out.end = ModelReply::End::cancelled;
            return out;
        }
        out.text += text;
        if (piece) piece(text);
    }
    switch (reply.end) {
    case Reply::End::finish: out.end = ModelReply::End::finished; break;
    case Reply::End::stall:
        cancel.waitUntilCancelled();
        out.end = ModelReply::End::cancelled;
        break;
    case Reply::End::fail:
        out.end = ModelReply::End::failed;
        out.error = reply.error;
        break;
    }
    return out;
}

}  // namespace orvane
