/*
 * Turns texts into unit vectors by cutting them into vocabulary ids, running the ids through a
 * transformer and pooling its hidden states. load() builds the parts in order, encoder first,
 * because the vocabulary is checked against the encoder's configuration, and hands the model out
 * only when every part is in place. After that, embed() takes the whole path, while tokens() stops
 * after the ids. The tokenizer is not changed after loading; the hidden-state matrix is reused
 * from pass to pass, so a mutex guards it.
 */
#include "selftest/bert_embedder.h"

#include "base/atomic_file.h"
#include "base/text.h"
#include "ml/encoder_folder.h"
#include "ml/xlmr_encoder.h"

namespace orvane {

namespace {

// A null `error` drops the message. Callers here ignore the false and return their own empty
// value.
bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// Meant for decomposed text: "é" has by then become "e" and U+0301, which falls in the first
// range.
bool isCombiningMark(char32_t c) {
    return (c >= 0x300 && c <= 0x36F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
           (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

// These characters are written without spaces between words, so basicTokens() makes each one a
// word.
bool isIdeograph(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
           (c >= 0x2A700 && c <= 0x2CEAF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// Anything printable that is neither a letter, mark nor number of any script:
// a word of its own.
bool isPunctuation(char32_t c) { return !isAlphanumericCodePoint(c) && !isWhitespaceCodePoint(c); }

void appendUtf8(std::string& out, std::string_view text, std::size_t at, std::size_t length) {
    out.append(text.substr(at, length));
}

}  // namespace

std::optional<WordPieceTokenizer> WordPieceTokenizer::fromVocabulary(std::string_view text, std::string* error) {
    WordPieceTokenizer tokenizer;
    int id = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        // A last line without a newline still counts; a final newline adds no empty token.
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The id is the line's position, from 0. A repeated line keeps its first id but still uses
        // up a number, so the tokens after it stay in step with the model's table.
        tokenizer.ids_.emplace(std::string(line), id++);
        start = end + 1;
    }
    for (auto [name, slot] : {std::pair{"[CLS]", &tokenizer.cls_}, std::pair{"[SEP]", &tokenizer.sep_},
                              std::pair{"[UNK]", &tokenizer.unknown_}}) {
        const auto found = tokenizer.ids_.find(name);
        if (found == tokenizer.ids_.end()) {
            fail(error, std::string("vocab.txt has no ") + name + " token");
            return std::nullopt;
        }
        *slot = found->second;
    }
    return tokenizer;
}

std::vector<std::string> WordPieceTokenizer::basicTokens(std::string_view input) {
    // The order matters: decoding needs valid UTF-8, and decomposition parts letters from their
    // accents so that the loop can drop these. "Café" ends as "cafe".
    const std::string text = toNFD(lowercased(validUTF8(input)));
    std::vector<std::string> words;
    std::string word;
    const auto flush = [&] {
        if (!word.empty()) words.push_back(std::move(word));
        // A moved-from string has no specified content, so it is cleared before the next word.
        word.clear();
    };
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = 0;
        const std::size_t length = decodeCodePoint(text, at, c) - at;
        // Tab and newline are control characters too; the exception lets them through to end a
        // word. A dropped character does not end one: the letters on both sides stay joined.
        if (c == 0 || isCombiningMark(c) || (isControlOrFormatCodePoint(c) && !isWhitespaceCodePoint(c))) {
            // dropped: accents after decomposition, control and format characters
        } else if (isWhitespaceCodePoint(c)) {
            flush();
        } else if (isPunctuation(c) || isIdeograph(c)) {
            // Flushing before and after makes the character a word by itself: "don't" gives "don",
            // "'" and "t".
            flush();
            appendUtf8(word, text, at, length);
            flush();
        } else {
            appendUtf8(word, text, at, length);
        }
        at += length;
    }
    flush();
    return words;
}

std::vector<int> WordPieceTokenizer::encode(std::string_view text, std::size_t limit) const {
    std::vector<int> ids{cls_};
    for (const auto& word : basicTokens(text)) {
        // Character boundaries of the word.
        std::vector<std::size_t> bounds;
        for (std::size_t at = 0; at < word.size();) {
            char32_t c = 0;
            bounds.push_back(at);
            at = decodeCodePoint(word, at, c);
        }
        // Counts characters, not bytes. An overlong word costs one [UNK] and skips the piece
        // search, whose work grows with the square of the length.
        if (bounds.size() > kMaxWordCharacters) {
            ids.push_back(unknown_);
            continue;
        }
        // The end of the word is the last boundary, so n characters have n + 1 bounds and a piece
        // may reach the end.
        bounds.push_back(word.size());
        std::vector<int> pieces;
        bool known = true;
        for (std::size_t from = 0; from + 1 < bounds.size() && known;) {
            known = false;
            // Tries the longest piece first. If the vocabulary has "play" and "##ing" but not
            // "playing", that word gives those two. When no piece fits at `from`, the whole word
            // becomes one [UNK] and the pieces found so far are discarded.
            for (std::size_t to = bounds.size() - 1; to > from; --to) {
                std::string piece = word.substr(bounds[from], bounds[to] - bounds[from]);
                if (from > 0) piece = "##" + piece;
                if (const auto found = ids_.find(piece); found != ids_.end()) {
                    pieces.push_back(found->second);
                    from = to;
                    known = true;
                    break;
                }
            }
        }
        if (known) {
            ids.insert(ids.end(), pieces.begin(), pieces.end());
        } else {
            ids.push_back(unknown_);
        }
    }
    // Leaves room for [SEP]: with a limit of 512, 600 ids are cut to 511 and [SEP] makes 512.
    if (limit >= 2 && ids.size() + 1 > limit) ids.resize(limit - 1);
    ids.push_back(sep_);
    return ids;
}

// Defined here because the header only declares Matrix and XlmrEncoder, and unique_ptr needs the
// full types to destroy them.
BertModel::BertModel() : hidden_(std::make_unique<Matrix>()) {}
BertModel::~BertModel() = default;

std::shared_ptr<BertModel> BertModel::load(const std::string& folder, std::string* error) {
    std::shared_ptr<BertModel> model(new BertModel());
    // BERT counts positions from 0, where the RoBERTa family starts after its pad id.
    model->encoder_ = EncoderFolder::loadEncoder(folder, [](XlmrConfig& config) { config.padTokenId = -1; }, error);
    if (!model->encoder_) return nullptr;
    std::string text, why;
    if (!readWholeFile(folder + "/" + kVocabularyFile, text, WordPieceTokenizer::kMaxVocabularyBytes, &why)) {
        fail(error, std::string("cannot read ") + kVocabularyFile + ": " + why);
        return nullptr;
    }
    model->tokenizer_ = WordPieceTokenizer::fromVocabulary(text, error);
    if (!model->tokenizer_) return nullptr;
    // A token's id picks a row of the model's embedding table, so a larger vocabulary would lead
    // past its end.
    if (model->tokenizer_->size() > static_cast<std::size_t>(model->encoder_->config().vocabSize)) {
        fail(error, "the vocabulary has more tokens than the model");
        return nullptr;
    }
    const auto pooling = EncoderFolder::pooling(folder, Pooling::cls, error);
    if (!pooling) return nullptr;
    model->pooling_ = *pooling;
    return model;
}

std::vector<int> BertModel::tokens(std::string_view text) const {
    return tokenizer_->encode(text, static_cast<std::size_t>(encoder_->config().maxTokens()));
}

std::vector<std::vector<float>> BertModel::embed(const std::vector<std::string>& texts) {
    std::vector<std::vector<int>> sequences;
    std::vector<std::size_t> lengths;
    for (const auto& text : texts) {
        sequences.push_back(tokens(text));
        lengths.push_back(sequences.back().size());
    }
    if (sequences.empty()) return {};
    // Held until pooling is done, since pool() reads the matrix that the next pass overwrites.
    // Tokenizing happens before it, outside the lock.
    std::lock_guard lock(mutex_);
    encoder_->forward(sequences, *hidden_);
    return pool(*hidden_, lengths, pooling_, true);
}

int BertModel::dimension() const { return encoder_->config().hiddenSize; }

}  // namespace orvane
