#include "ml/xlmr_tokenizer.h"

#include <sentencepiece_processor.h>

#include <algorithm>

namespace orvane {

namespace {
// fairseq put four specials first; SentencePiece's own "<unk>" (its id 0)
// maps to the fairseq "<unk>", every other piece moves up by one.
constexpr int kFairseqOffset = 1;
}  // namespace

XlmrTokenizer::XlmrTokenizer() : processor_(std::make_unique<sentencepiece::SentencePieceProcessor>()) {}
XlmrTokenizer::~XlmrTokenizer() = default;

std::unique_ptr<XlmrTokenizer> XlmrTokenizer::fromSerialized(std::string_view model, std::string* error) {
    std::unique_ptr<XlmrTokenizer> tokenizer(new XlmrTokenizer());
    const auto status = tokenizer->processor_->LoadFromSerializedProto({model.data(), model.size()});
    if (!status.ok()) {
        if (error) *error = "the tokenizer model cannot be read: " + status.ToString();
        return nullptr;
    }
    if (tokenizer->processor_->GetPieceSize() < 1) {
        if (error) *error = "the tokenizer model has no pieces";
        return nullptr;
    }
    return tokenizer;
}

std::vector<int> XlmrTokenizer::encode(std::string_view text) const {
    std::vector<int> pieces;
    // Encoding fails only for an unloaded model, which cannot happen here.
    processor_->Encode({text.data(), text.size()}, &pieces).IgnoreError();
    std::vector<int> ids;
    ids.reserve(pieces.size() + 2);
    ids.push_back(kBos);
    for (int id : pieces) {
        if (processor_->IsControl(id)) continue;  // "<s>"/"</s>" typed as text never become specials
        ids.push_back(id == processor_->unk_id() ? kUnk : id + kFairseqOffset);
    }
    ids.push_back(kEos);
    return ids;
}

int XlmrTokenizer::idLimit() const { return std::max(kUnk + 1, processor_->GetPieceSize() + kFairseqOffset); }

}  // namespace orvane
