#pragma once
// SummaryWriter: the one sentence stored for each document of the library,
// with a label saying how it was made. Where the on-device model can answer it
// is asked under fixed instructions and a 25-second deadline, and its reply is
// cleaned up by fixed rules; otherwise, and whenever the model fails, runs out
// of time or says too little, the sentence is cut from the document's opening.
//
// Lengths are user-perceived characters. The model call runs on the writer's
// own worker thread, raced against a timer on the main executor (whose clock
// tests move by hand); a call that misses its deadline is cancelled, so it
// never competes with the next document's call. Used on the main thread.

#include "base/executor.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

class SerialQueue;
class SystemLanguageModel;

class SummaryWriter {
public:
    // Labels of stored summaries.
    static constexpr const char* kModelLabel = "on-device";
    static constexpr const char* kExtractiveLabel = "extractive";

    static constexpr double kDeadlineSeconds = 25;
    // Characters of the opening the model sees.
    static constexpr std::size_t kPromptChars = 3500;
    // An extractive summary's length, and a model sentence's.
    static constexpr std::size_t kExtractiveLimit = 240;
    static constexpr std::size_t kModelSentenceLimit = 300;
    // A cleaned reply shorter than this says too little to keep.
    static constexpr std::size_t kMinimumChars = 13;
    // A longer reply is cut before it is parsed; no sentence needs more.
    static constexpr std::size_t kMaxReplyBytes = 64 * 1024;

    static const std::string& instructions();

    struct Summary {
        std::string summary;  // empty only when the opening holds no text
        std::string model;    // kModelLabel, kExtractiveLabel, or empty with the summary
        bool timedOut = false;
        bool operator==(const Summary&) const = default;
    };
    struct ModelAnswer {
        std::optional<std::string> reply;  // absent when the call failed or timed out
        bool timedOut = false;
    };

    // `main` runs the deadlines and every callback; it must outlive the writer.
    SummaryWriter(MainExecutor& main, std::shared_ptr<SystemLanguageModel> model);
    // Cancels calls still running and waits for them to end.
    ~SummaryWriter();
    SummaryWriter(const SummaryWriter&) = delete;
    SummaryWriter& operator=(const SummaryWriter&) = delete;

    bool modelAvailable() const;

    // The sentence for a document, handed to `done` on the main executor
    // (nothing is handed over once the writer is gone).
    void summarize(const std::string& name, const std::string& excerpt, bool useModel,
                   std::function<void(Summary)> done);
    // One reply of a new session with `instructions` and no tools, under a deadline.
    void runModel(std::string prompt, std::string instructions, double timeoutSeconds,
                  std::function<void(ModelAnswer)> done);

    static std::string prompt(std::string_view name, std::string_view collapsedText);
    // A model reply as a stored sentence, or empty when nothing usable is left.
    static std::string clean(std::string_view reply);
    // The sentence without one stock lead-in ("This document is", "Summary:", ...).
    static std::string stripOpener(std::string_view text);
    // At most `limit` characters, ending at a sentence end in its second half,
    // else at a word with "…".
    static std::string extractive(std::string_view text, std::size_t limit);
    // The longest text value in a JSON text (the first of equally long ones);
    // absent when it holds none or does not parse.
    static std::optional<std::string> longestString(std::string_view json);

private:
    MainExecutor& main_;
    std::shared_ptr<SystemLanguageModel> model_;
    std::shared_ptr<bool> alive_;
    struct Calls;
    std::shared_ptr<Calls> calls_;  // tokens of calls still running
    std::unique_ptr<SerialQueue> worker_;
};

}  // namespace orvane
