#pragma once
// A deterministic model for tests and verification runs: it replies with
// queued scripts (pieces of text, then an end, a stall that lasts until the
// call is cancelled, or a failure), each for the next request or the next
// whose prompt holds its marker, and, with nothing queued, with a fixed
// echo of the last prompt. It can be made only while ORVANE_QA_INDEX_DIR is
// set, so it never answers in a user's library.
//
// A run from outside the process scripts it through the file that
// ORVANE_QA_MODEL_REPLIES names, read at each unqueued request: each line is
// a marker, a tab and a reply; the first unused line whose marker occurs in
// the request's prompt is its reply, once.

#include "answer/system_language_model.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvane {

class ScriptedModel final : public ModelBackend {
public:
    static constexpr const char* kEnvironmentGate = "ORVANE_QA_INDEX_DIR";
    static constexpr const char* kRepliesFileVariable = "ORVANE_QA_MODEL_REPLIES";

    struct Reply {
        enum class End { finish, stall, fail };
        std::vector<std::string> pieces;
        End end = End::finish;
        std::string error;  // fail
        // Runs first, on the generating thread, with the call's progress report
        // (which may be empty): a test reports progress or waits here.
        std::function<void(const std::function<void(const ModelProgress&)>& progress)> before;
        // Taken only by a request whose last entry holds it, so that a call the
        // application makes on its own (a file's summary) cannot take a reply
        // meant for a question; empty, by the next request.
        std::string marker;
    };

    // Absent unless ORVANE_QA_INDEX_DIR is set.
    static std::shared_ptr<ScriptedModel> create();

    void enqueue(Reply reply);
    // Every transcript asked of it, oldest first (entries and instructions).
    std::vector<ModelTranscript> transcripts() const;

    ModelAvailability availability() const override { return ModelAvailability::ready(); }
    ModelReply generate(const ModelTranscript& transcript, const ModelGenerationOptions& options,
                        const std::function<void(std::string_view piece)>& piece,
                        const CancellationToken& cancel) override;

private:
    ScriptedModel() = default;
    mutable std::mutex mutex_;
    std::deque<Reply> queue_;
    std::vector<ModelTranscript> transcripts_;
    std::vector<std::size_t> usedReplyLines_;
};

}  // namespace orvane
