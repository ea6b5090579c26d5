#pragma once
// The XLM-R tokenizer: a SentencePiece model whose ids are shifted to the
// fairseq vocabulary the encoder was trained with ("<s>" 0, "<pad>" 1, "</s>" 2,
// "<unk>" 3, then every SentencePiece id plus one).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sentencepiece {
class SentencePieceProcessor;
}

namespace orvane {

class XlmrTokenizer {
public:
    static constexpr int kBos = 0;
    static constexpr int kPad = 1;
    static constexpr int kEos = 2;
    static constexpr int kUnk = 3;

    // Loads a serialized SentencePiece model ("sentencepiece.bpe.model"); absent
    // with `error` when it is not one.
    static std::unique_ptr<XlmrTokenizer> fromSerialized(std::string_view model, std::string* error = nullptr);
    ~XlmrTokenizer();

    // "<s>", the text's pieces, "</s>".
    std::vector<int> encode(std::string_view text) const;

    // One more than the largest id encode() can return.
    int idLimit() const;

private:
    XlmrTokenizer();
    std::unique_ptr<sentencepiece::SentencePieceProcessor> processor_;
};

}  // namespace orvane
