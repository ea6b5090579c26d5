#pragma once
// The local back end: a loaded Qwen3 model answers in its own chat format,
// with the tools described and called in the models' own convention. The
// model is not loaded here: `access` hands over the copy the local-model
// engine holds (shared when it is also the selected larger model), or none
// with the reason, and is called at every availability check and reply, so
// it must only look, never load.

#include "answer/system_language_model.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvane {

class ComputeGate;
class LanguageModel;
class Qwen3Tokenizer;

struct LocalModelAccess {
    std::shared_ptr<const LanguageModel> model;  // null: none loaded
    ComputeGate* gate = nullptr;                 // held for the whole reply when set
    ModelAvailability::Reason unavailableReason = ModelAvailability::Reason::notEnabled;
};

class LocalModelBackend final : public ModelBackend {
public:
    explicit LocalModelBackend(std::function<LocalModelAccess()> access) : access_(std::move(access)) {}

    ModelAvailability availability() const override;
    ModelReply generate(const ModelTranscript& transcript, const ModelGenerationOptions& options,
                        const std::function<void(std::string_view piece)>& piece,
                        const CancellationToken& cancel) override;

    // The prompt's token ids: a system turn (instructions, then the tools),
    // the entries, and the opening of the assistant's turn with an empty
    // thinking block. Text of entries is encoded as plain text: only this
    // code opens and closes turns.
    static std::vector<int> promptTokens(const Qwen3Tokenizer& tokenizer, const ModelTranscript& transcript);

private:
    std::function<LocalModelAccess()> access_;
};

}  // namespace orvane
