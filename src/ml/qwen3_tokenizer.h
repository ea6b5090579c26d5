#pragma once
// The Qwen3 tokenizer, read from the model's "tokenizer.json": NFC, the
// pre-tokenizer's split pattern (run through PCRE2), byte-level BPE over its
// merges, and the added control tokens. The file is downloaded and treated as
// hostile: its size, its vocabulary and every merge are checked, and its
// pattern runs under match limits.
//
// Text is always encoded as plain text: a control token's spelling inside a
// question or a document ("<|im_end|>") becomes ordinary tokens, so no text can
// end a turn or open a new one. Control tokens enter only through the chat
// format, which is built here in code (the snapshot's template is not run).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvane {

inline constexpr std::size_t kTokenizerMaxFileBytes = 64u << 20;
inline constexpr std::size_t kTokenizerMaxVocab = 1u << 20;

class Qwen3Tokenizer {
public:
    static constexpr const char* kFile = "tokenizer.json";

    // Reads and checks a tokenizer.json; absent with `error` saying why.
    static std::shared_ptr<const Qwen3Tokenizer> load(const std::string& path, std::string* error = nullptr);
    static std::shared_ptr<const Qwen3Tokenizer> fromJson(std::string_view json, std::string* error = nullptr);
    ~Qwen3Tokenizer();

    // Token ids of plain text (invalid UTF-8 is read as U+FFFD).
    std::vector<int> encode(std::string_view text) const;
    // The text of a run of ids; control tokens are left out, and bytes that do
    // not form UTF-8 become U+FFFD.
    std::string decode(std::span<const int> ids) const;

    // The raw bytes a token stands for (empty for a control token or an unknown id).
    std::string_view tokenBytes(int id) const;
    bool isControl(int id) const;
    // The id of an added token by its spelling ("<|im_end|>").
    std::optional<int> addedToken(std::string_view content) const;
    // One past the largest id.
    int idLimit() const { return static_cast<int>(bytes_.size()); }

    // The prompt of a one-message conversation in the models' chat format:
    // "<|im_start|>user\n" message "<|im_end|>\n<|im_start|>assistant\n".
    std::vector<int> chatPrompt(std::string_view userMessage) const;
    // Tokens that end the assistant's turn.
    const std::vector<int>& endOfTurn() const { return endOfTurn_; }

private:
    Qwen3Tokenizer() = default;
    void encodePiece(std::string_view piece, std::vector<int>& out) const;

    struct Pattern;
    std::unique_ptr<Pattern> pattern_;
    bool nfc_ = false;
    std::vector<std::string> bytes_;  // by id: the bytes it decodes to
    std::vector<bool> control_;       // by id: an added token that is left out of text
    std::unordered_map<std::string, int> added_;
    int byteToken_[256] = {};
    std::unordered_map<std::uint64_t, std::pair<int, int>> merges_;  // (left, right) → (rank, merged id)
    std::vector<int> endOfTurn_;
    int imStart_ = -1, imEnd_ = -1;
};

// Turns generated ids into text as they come, never cutting a UTF-8 character
// in two: bytes of an unfinished character wait for the next token.
class TokenTextStream {
public:
    explicit TokenTextStream(const Qwen3Tokenizer& tokenizer) : tokenizer_(tokenizer) {}
    // The text that is complete after `id` (possibly empty).
    std::string push(int id);
    // What is left at the end (an unfinished character becomes U+FFFD).
    std::string finish();

private:
    const Qwen3Tokenizer& tokenizer_;
    std::string pending_;
};

// Valid UTF-8 of `bytes`: each byte that does not belong to a well-formed
// character becomes U+FFFD. With `keepIncompleteTail`, an unfinished character
// at the end is left in `bytes` instead.
std::string takeUtf8(std::string& bytes, bool keepIncompleteTail);

}  // namespace orvane
