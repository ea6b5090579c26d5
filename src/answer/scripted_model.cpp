/*
 * Answers model requests from scripts, so that a run can fix its replies beforehand. generate
 * records the request, then takes a reply from the first source that has one: the in-memory queue,
 * the reply file, the echo. The choice is made under the mutex and the reply is played out after
 * it is released, so a stalled request keeps neither enqueue nor transcripts waiting.
 */
#include "answer/scripted_model.h"

#include "base/text.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace orvane {

namespace {

// The unscripted reply: the start of the last prompt, in a fixed frame.
constexpr std::size_t kEchoChars = 120;

ScriptedModel::Reply echo(const ModelTranscript& transcript) {
    const std::string last = transcript.entries.empty() ? std::string() : transcript.entries.back().text;
    return {{"Scripted reply to: ", graphemePrefix(last, kEchoChars)}, ScriptedModel::Reply::End::finish, {}, {}, {}};
}

// The reply file's answer to `prompt`, marking its line used; absent when
// there is no file or no unused line for it. The file is small and read whole.
std::optional<std::string> fileReply(std::string_view prompt, std::vector<std::size_t>& used) {
    constexpr std::uintmax_t kMaxRepliesBytes = 1 << 20;
    const char* path = std::getenv(ScriptedModel::kRepliesFileVariable);
    std::error_code ec;
    // The operands run left to right, so ec is set by the time it is read. A missing file, or one
    // above 1 MiB, counts as no file.
    if (!path || !*path || std::filesystem::file_size(path, ec) > kMaxRepliesBytes || ec) return std::nullopt;
    std::ifstream in(path);
    std::string line;
    // Skipped lines are counted too, so a number in `used` means the same line when an unchanged
    // file is read again.
    for (std::size_t number = 0; std::getline(in, line); ++number) {
        const auto tab = line.find('\t');
        // An empty marker would occur in any prompt, so such a line is passed over.
        if (tab == std::string::npos || tab == 0) continue;
        if (std::find(used.begin(), used.end(), number) != used.end()) continue;
        if (prompt.find(std::string_view(line).substr(0, tab)) == std::string_view::npos) continue;
        used.push_back(number);
        return line.substr(tab + 1);
    }
    return std::nullopt;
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
        const std::string_view last = transcript.entries.empty() ? std::string_view() : transcript.entries.back().text;
        // The first match in queue order wins; a marked reply that does not match keeps its place
        // for a later request.
        const auto queued = std::find_if(queue_.begin(), queue_.end(), [last](const Reply& r) {
            return r.marker.empty() || last.find(r.marker) != std::string_view::npos;
        });
        if (queued != queue_.end()) {
            reply = std::move(*queued);
            queue_.erase(queued);
        } else if (auto scripted = fileReply(last, usedReplyLines_)) {
            reply = {{std::move(*scripted)}, Reply::End::finish, {}, {}, {}};
        } else {
            reply = echo(transcript);
        }
    }
    // The lock is released by now, so the hook may wait or call enqueue without a deadlock.
    if (reply.before) reply.before(options.progress);
    ModelReply out;
    for (const auto& text : reply.pieces) {
        // Checked before each piece: a cancelled reply keeps the text already handed out.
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
