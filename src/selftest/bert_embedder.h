#pragma once
// BERT sentence encoders (such as the small English retrieval models): a
// WordPiece tokenizer read from the model's "vocab.txt", the shared CPU
// transformer with positions counted from 0, and CLS pooling unless the
// model's pooling config says otherwise.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvane {

class XlmrEncoder;
struct Matrix;
enum class Pooling;

// Uncased WordPiece: text cleaned, lower-cased and stripped of accents, split
// on white space and punctuation, each word cut into the longest pieces of the
// vocabulary ("##" marks a piece inside a word).
class WordPieceTokenizer {
public:
    static constexpr std::size_t kMaxWordCharacters = 100;
    static constexpr std::size_t kMaxVocabularyBytes = 16 << 20;

    // One token a line; absent with `error` when [CLS], [SEP] or [UNK] is missing.
    static std::optional<WordPieceTokenizer> fromVocabulary(std::string_view text, std::string* error = nullptr);

    // [CLS], the pieces, [SEP]; at most `limit` ids, [SEP] kept last.
    std::vector<int> encode(std::string_view text, std::size_t limit) const;
    // The words before WordPiece.
    static std::vector<std::string> basicTokens(std::string_view text);
    std::size_t size() const { return ids_.size(); }

private:
    std::unordered_map<std::string, int> ids_;
    int cls_ = 0, sep_ = 0, unknown_ = 0;
};

class BertModel {
public:
    static constexpr const char* kVocabularyFile = "vocab.txt";

    // Loads "config.json", every ".safetensors" file, "vocab.txt" and, when
    // present, "1_Pooling/config.json". Absent with `error` saying what is wrong.
    static std::shared_ptr<BertModel> load(const std::string& folder, std::string* error = nullptr);
    ~BertModel();

    // Unit vectors of the texts as given, one per text; longer texts are cut.
    std::vector<std::vector<float>> embed(const std::vector<std::string>& texts);
    std::vector<int> tokens(std::string_view text) const;
    int dimension() const;

private:
    BertModel();
    std::mutex mutex_;  // one forward pass at a time
    std::unique_ptr<Matrix> hidden_;  // the last pass's hidden states, kept for its storage
    std::unique_ptr<XlmrEncoder> encoder_;
    std::optional<WordPieceTokenizer> tokenizer_;
    Pooling pooling_;
};

}  // namespace orvane
