/*
 * Builds an immutable tokenizer from JSON and converts text to token ids and back. Loading checks
 * the JSON step by step and fills tables: bytes by id, a token for each byte value, ranked merges
 * and added tokens. Encoding repairs or normalises the text, cuts it into pieces with the compiled
 * pattern, then merges each piece from single bytes upwards. Decoding joins token bytes first and
 * repairs UTF-8 afterwards, because one character may span several tokens. The streaming class
 * follows the same path but holds an unfinished character back between calls.
 */
#include "ml/qwen3_tokenizer.h"

#include "base/text.h"
#include "ml/model_json.h"

// Must come before the include: it picks PCRE2's 8-bit functions, so subjects are bytes and match
// offsets are byte offsets into the UTF-8 text.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <fstream>
#include <filesystem>
#include <queue>

namespace orvane {

namespace {

using nlohmann::json;

// T appears in no argument, so each caller names it. The null result becomes the caller's own
// return value, and a caller that passes no error string loses only the message.
template <class T>
std::shared_ptr<T> fail(std::string* error, std::string message) {
    if (error) *error = "tokenizer.json: " + std::move(message);
    return nullptr;
}

// Work one pattern match may do before it gives up, and its backtracking depth;
// real pre-tokenizer patterns need a tiny fraction of either.
constexpr std::uint32_t kMatchLimit = 10'000'000;
constexpr std::uint32_t kDepthLimit = 100'000;
// Upper bound of the stack that JIT-compiled matches use. A match that outgrows it returns a
// negative code, which encode handles like any other end of matching.
constexpr std::size_t kJitStackBytes = 1u << 20;

// The pre-tokenizer pattern of GPT-2 style byte-level tokenizers, for files
// whose byte-level step splits by itself.
constexpr const char* kByteLevelPattern = R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

// Does not reject surrogates or values above U+10FFFF. Its one use is the byte alphabet, which
// ends at U+0143, so one or two bytes come out: U+0120 gives 0xc4 (0xc0 | 4) and 0xa0 (0x80 |
// 0x20).
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
}

// Length of the well-formed character at p (Unicode's table of well-formed
// byte sequences); 0 when it is malformed, and `incomplete` when the bytes
// run out in the middle of an otherwise good character.
std::size_t characterLength(const unsigned char* p, std::size_t available, bool& incomplete) {
    // The first byte is read without looking at `available`, so p must point at a readable byte.
    incomplete = false;
    const unsigned char b = p[0];
    if (b < 0x80) return 1;
    std::size_t length;
    unsigned char lo = 0x80, hi = 0xbf;
    // 0xc0 and 0xc1 are left out because they could only start overlong spellings of ASCII. The
    // narrowed second-byte ranges below do the same for longer forms: 0xe0 and 0xf0 refuse
    // overlongs, 0xed refuses surrogates, and 0xf4 refuses code points above U+10FFFF.
    if (b >= 0xc2 && b <= 0xdf) {
        length = 2;
    } else if (b >= 0xe0 && b <= 0xef) {
        length = 3;
        if (b == 0xe0) lo = 0xa0;
        if (b == 0xed) hi = 0x9f;
    } else if (b >= 0xf0 && b <= 0xf4) {
        length = 4;
        if (b == 0xf0) lo = 0x90;
        if (b == 0xf4) hi = 0x8f;
    } else {
        return 0;
    }
    // Bytes are judged in order, so a wrong byte counts as malformed even if the character would
    // also be cut short. E2 82 at the end is incomplete, while E2 28 is malformed.
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= available) {
            incomplete = true;
            return 0;
        }
        const unsigned char c = p[i];
        if (c < (i == 1 ? lo : 0x80) || c > (i == 1 ? hi : 0xbf)) return 0;
    }
    return length;
}

// GPT-2's byte-level alphabet: printable bytes stand for themselves, the others
// for the code points from U+0100 on, in byte order.
std::array<std::uint32_t, 256> byteAlphabet() {
    std::array<std::uint32_t, 256> map{};
    std::uint32_t next = 256;
    for (std::uint32_t b = 0; b < 256; ++b) {
        const bool printable = (b >= '!' && b <= '~') || (b >= 0xa1 && b <= 0xac) || (b >= 0xae && b <= 0xff);
        // `next` advances only for bytes that are not printable. Bytes 0 to 32 are the first 33 of
        // these, so the space, 0x20, maps to 256 + 32 = U+0120.
        map[b] = printable ? b : next++;
    }
    return map;
}

// A byte-level token spelling back to its bytes; false when a character lies outside the alphabet.
bool spellingToBytes(const std::string& spelling, const std::unordered_map<std::uint32_t, unsigned char>& decode,
                     std::string& out) {
    // A failed call may leave a partial result in `out`, so it is meaningful only after true.
    out.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(spelling.data());
    std::size_t i = 0;
    while (i < spelling.size()) {
        bool incomplete;
        const std::size_t n = characterLength(p + i, spelling.size() - i, incomplete);
        if (n == 0) return false;
        // The mask keeps the payload bits of the lead byte: 0x1f for two bytes, 0x0f for three,
        // 0x07 for four. C4 A0 gives 4, then (4 << 6) | 0x20 = 0x120, which decodes to a space.
        std::uint32_t cp = n == 1 ? p[i] : p[i] & (0x7f >> n);
        for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (p[i + k] & 0x3f);
        const auto it = decode.find(cp);
        if (it == decode.end()) return false;
        out.push_back(static_cast<char>(it->second));
        i += n;
    }
    return true;
}

// Packs an ordered pair without collisions: (1, 2) gives 0x0000000100000002 and (2, 1) a different
// key. The inner casts to 32 bits keep a negative id from spreading its sign over the other half.
std::uint64_t pairKey(int a, int b) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) | static_cast<std::uint32_t>(b);
}

}  // namespace

// Owns the compiled pattern. It is defined here so that the header needs no PCRE2 types. Freeing a
// null code does nothing, so a pattern that failed to compile can be destroyed too.
struct Qwen3Tokenizer::Pattern {
    pcre2_code* code = nullptr;
    ~Pattern() { pcre2_code_free(code); }
};

// Defined here, where Pattern is complete, because destroying the unique_ptr needs the full type.
Qwen3Tokenizer::~Qwen3Tokenizer() = default;

std::shared_ptr<const Qwen3Tokenizer> Qwen3Tokenizer::load(const std::string& path, std::string* error) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return fail<const Qwen3Tokenizer>(error, "cannot read " + path + ": " + ec.message());
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (size > kTokenizerMaxFileBytes) return fail<const Qwen3Tokenizer>(error, "the file is too large");
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
    // A file that shrank after its size was taken makes this read come up short and fail, instead
    // of leaving zero bytes at the end of the text.
    if (!in.read(text.data(), static_cast<std::streamsize>(text.size())))
        return fail<const Qwen3Tokenizer>(error, "cannot read " + path);
    return fromJson(text, error);
}

std::shared_ptr<const Qwen3Tokenizer> Qwen3Tokenizer::fromJson(std::string_view text, std::string* error) {
    using Result = const Qwen3Tokenizer;
    if (text.size() > kTokenizerMaxFileBytes) return fail<Result>(error, "the file is too large");
    std::string refused;
    const auto parsed = ModelJson::parse(text, kTokenizerMaxFileBytes, ModelJson::kMaxTokenizerValues, refused);
    if (!parsed || !parsed->is_object()) {
        return fail<Result>(error, refused.empty() ? std::string("not a JSON object") : "not readable: " + refused);
    }
    const json& j = *parsed;
    // make_shared cannot reach the private constructor. Everything below fills this object, and a
    // refusal drops it, so callers never see a half-filled tokenizer.
    std::shared_ptr<Qwen3Tokenizer> t(new Qwen3Tokenizer());

    // Normaliser: NFC or none.
    if (const auto n = j.find("normalizer"); n != j.end() && !n->is_null()) {
        if (!n->is_object() || n->value("type", "") != "NFC") return fail<Result>(error, "unsupported normalizer");
        t->nfc_ = true;
    }

    // Pre-tokenizer: a split pattern followed by the byte-level step, or the byte-level step splitting alone.
    std::string pattern;
    const auto pre = j.find("pre_tokenizer");
    if (pre == j.end() || !pre->is_object()) return fail<Result>(error, "missing pre_tokenizer");
    // A lone step is treated as a sequence of one, so the loop below handles both layouts.
    std::vector<json> steps;
    if (pre->value("type", "") == "Sequence" && pre->contains("pretokenizers") && (*pre)["pretokenizers"].is_array())
        for (const auto& s : (*pre)["pretokenizers"]) steps.push_back(s);
    else
        steps.push_back(*pre);
    bool byteLevel = false;
    for (const auto& s : steps) {
        const std::string type = s.is_object() ? s.value("type", "") : "";
        // At most one split pattern is taken, and only ahead of the byte-level step. A split after
        // that step, or a second pattern, falls through to the refusal at the end of the chain.
        if (type == "Split" && pattern.empty() && !byteLevel) {
            const auto p = s.find("pattern");
            // "Isolated" without inversion means that matches and the gaps between them both
            // become pieces, which is exactly how encode cuts the text. Other behaviours would
            // need a different loop there.
            if (p == s.end() || !p->is_object() || !p->contains("Regex") || !(*p)["Regex"].is_string() ||
                s.value("behavior", "") != "Isolated" || s.value("invert", false))
                return fail<Result>(error, "unsupported split pre-tokenizer");
            pattern = (*p)["Regex"].get<std::string>();
        } else if (type == "ByteLevel" && !byteLevel) {
            byteLevel = true;
            if (s.value("add_prefix_space", false)) return fail<Result>(error, "unsupported byte-level prefix space");
            // An absent "use_regex" counts as true, so a byte-level step that follows a split must
            // switch it off explicitly or the tokenizer is refused.
            if (s.value("use_regex", true)) {
                if (!pattern.empty()) return fail<Result>(error, "two split patterns");
                pattern = kByteLevelPattern;
            }
        } else {
            return fail<Result>(error, "unsupported pre-tokenizer \"" + type + "\"");
        }
    }
    if (!byteLevel || pattern.empty()) return fail<Result>(error, "the pre-tokenizer is not byte-level BPE");
    int code = 0;
    PCRE2_SIZE offset = 0;
    t->pattern_ = std::make_unique<Pattern>();
    // UTF mode matches whole characters instead of bytes, and UCP makes classes such as \s follow
    // Unicode properties. The explicit length means the pattern need not end at a NUL.
    t->pattern_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                      PCRE2_UTF | PCRE2_UCP, &code, &offset, nullptr);
    if (!t->pattern_->code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(code, message, sizeof message);
        return fail<Result>(error, "split pattern does not compile: " + std::string(reinterpret_cast<char*>(message)));
    }
    pcre2_jit_compile(t->pattern_->code, PCRE2_JIT_COMPLETE);  // the interpreter serves when JIT is unavailable

    // The model: byte-level BPE with its vocabulary and merges.
    const auto model = j.find("model");
    if (model == j.end() || !model->is_object() || model->value("type", "") != "BPE")
        return fail<Result>(error, "the model is not BPE");
    // These options change how symbols are spelled or looked up, whereas encodePiece knows only
    // byte tokens and merges, so accepting them would yield wrong ids.
    if (model->value("byte_fallback", false) || !model->value("continuing_subword_prefix", std::string()).empty() ||
        !model->value("end_of_word_suffix", std::string()).empty())
        return fail<Result>(error, "unsupported BPE options");
    const auto vocab = model->find("vocab");
    const auto merges = model->find("merges");
    if (vocab == model->end() || !vocab->is_object() || merges == model->end() || !merges->is_array())
        return fail<Result>(error, "missing vocab or merges");
    if (vocab->size() > kTokenizerMaxVocab) return fail<Result>(error, "vocabulary too large");

    const auto alphabet = byteAlphabet();
    std::unordered_map<std::uint32_t, unsigned char> decode;
    for (int b = 0; b < 256; ++b) decode.emplace(alphabet[static_cast<std::size_t>(b)], static_cast<unsigned char>(b));
    std::unordered_map<std::string, int> ids;  // byte-level spelling → id
    ids.reserve(vocab->size());
    std::string raw;
    for (const auto& [spelling, id] : vocab->items()) {
        // bytes_ is sized by the largest id, not by the number of entries, so limiting the count
        // alone would let one huge id force a huge allocation. An unsigned value too large for
        // int64 turns negative here and is refused as well.
        if (!id.is_number_integer() || id.get<std::int64_t>() < 0 ||
            id.get<std::int64_t>() >= static_cast<std::int64_t>(kTokenizerMaxVocab))
            return fail<Result>(error, "vocabulary id out of range");
        const auto index = static_cast<std::size_t>(id.get<int>());
        if (!spellingToBytes(spelling, decode, raw)) return fail<Result>(error, "token outside the byte alphabet");
        // Ids that the vocabulary skips keep an empty string, so they decode to nothing.
        if (index >= t->bytes_.size()) t->bytes_.resize(index + 1);
        t->bytes_[index] = raw;
        // Keyed by the alphabet spelling, not the raw bytes, because merges use that spelling too.
        // If two spellings share an id, both find it, but the one visited last decides its bytes.
        ids.emplace(spelling, static_cast<int>(index));
    }
    // encodePiece starts from one token per byte and has no failure path, so all 256 must exist.
    // Byte 0x20, for example, is looked up under the spelling of U+0120.
    for (int b = 0; b < 256; ++b) {
        std::string single;
        appendUtf8(single, alphabet[static_cast<std::size_t>(b)]);
        const auto it = ids.find(single);
        if (it == ids.end()) return fail<Result>(error, "the vocabulary lacks a byte");
        t->byteToken_[b] = it->second;
    }
    int rank = 0;
    t->merges_.reserve(merges->size());
    for (const auto& m : *merges) {
        std::string left, right;
        if (m.is_string()) {
            const std::string s = m.get<std::string>();
            // One space can serve as separator because the alphabet spells the space byte as
            // U+0120, so no valid token contains a literal space.
            const auto space = s.find(' ');
            if (space == std::string::npos || s.find(' ', space + 1) != std::string::npos)
                return fail<Result>(error, "a merge is not two tokens");
            left = s.substr(0, space);
            right = s.substr(space + 1);
        } else if (m.is_array() && m.size() == 2 && m[0].is_string() && m[1].is_string()) {
            left = m[0].get<std::string>();
            right = m[1].get<std::string>();
        } else {
            return fail<Result>(error, "a merge is not two tokens");
        }
        const auto a = ids.find(left), b = ids.find(right), merged = ids.find(left + right);
        if (a == ids.end() || b == ids.end() || merged == ids.end())
            return fail<Result>(error, "a merge names a token the vocabulary lacks");
        // A repeated pair keeps its first, lower rank, since emplace does not overwrite. The rank
        // still advances, so it stays equal to the position in the list.
        t->merges_.emplace(pairKey(a->second, b->second), std::make_pair(rank++, merged->second));
    }

    // Added tokens: spelled literally; the special ones are control tokens.
    t->control_.assign(t->bytes_.size(), false);
    if (const auto added = j.find("added_tokens"); added != j.end() && added->is_array()) {
        for (const auto& a : *added) {
            if (!a.is_object() || !a.contains("id") || !a["id"].is_number_integer() || !a.contains("content") ||
                !a["content"].is_string())
                return fail<Result>(error, "malformed added token");
            const std::int64_t id = a["id"].get<std::int64_t>();
            if (id < 0 || id >= static_cast<std::int64_t>(kTokenizerMaxVocab))
                return fail<Result>(error, "added token id out of range");
            const auto index = static_cast<std::size_t>(id);
            // An added token may lie beyond the vocabulary or replace one of its entries. Both
            // tables grow together, as they are indexed by the same id.
            if (index >= t->bytes_.size()) {
                t->bytes_.resize(index + 1);
                t->control_.resize(index + 1, false);
            }
            const std::string content = a["content"].get<std::string>();
            const bool special = a.value("special", false);
            t->control_[index] = special;
            // Empty bytes are what keep special tokens out of decoded and streamed text. Other
            // added tokens store their content as it stands, without the alphabet mapping.
            t->bytes_[index] = special ? std::string() : content;
            // encode never consults this map, so even a non-special added token written in text
            // goes through the ordinary merges. If a spelling occurs twice, the later id wins.
            t->added_[content] = static_cast<int>(index);
        }
    }
    t->control_.resize(t->bytes_.size(), false);
    const auto find = [&](const char* content) {
        const auto it = t->added_.find(content);
        return it == t->added_.end() ? -1 : it->second;
    };
    t->imStart_ = find("<|im_start|>");
    t->imEnd_ = find("<|im_end|>");
    if (t->imStart_ < 0 || t->imEnd_ < 0) return fail<Result>(error, "the chat control tokens are missing");
    t->endOfTurn_.push_back(t->imEnd_);
    // This token is optional: without it only <|im_end|> ends a turn.
    if (const int end = find("<|endoftext|>"); end >= 0) t->endOfTurn_.push_back(end);
    return t;
}

// Symbols form a doubly linked list inside a vector, linked by index, and a priority queue holds
// mergeable pairs. Outdated queue entries are not removed but recognised when popped, which avoids
// rescanning the piece after each merge.
void Qwen3Tokenizer::encodePiece(std::string_view piece, std::vector<int>& out) const {
    // Merge the adjacent pair of lowest rank, leftmost first, until none is left.
    struct Symbol {
        // Becomes -1 once the symbol has been absorbed by its left neighbour; no token has that
        // id.
        int id;
        int prev, next;
    };
    std::vector<Symbol> symbols(piece.size());
    for (std::size_t i = 0; i < piece.size(); ++i)
        symbols[i] = {byteToken_[static_cast<unsigned char>(piece[i])], static_cast<int>(i) - 1,
                      i + 1 < piece.size() ? static_cast<int>(i) + 1 : -1};
    struct Candidate {
        int rank, left, leftId, rightId;
        // With std::greater the queue yields the lowest rank first and, among equals, the leftmost
        // pair. For "aaa" with a merge of a and a, the pair at 0 wins and leaves "aa", "a"; the
        // pair at 1 is then stale.
        bool operator>(const Candidate& o) const { return rank != o.rank ? rank > o.rank : left > o.left; }
    };
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue;
    const auto consider = [&](int left) {
        if (left < 0) return;
        const int right = symbols[static_cast<std::size_t>(left)].next;
        if (right < 0) return;
        const int a = symbols[static_cast<std::size_t>(left)].id, b = symbols[static_cast<std::size_t>(right)].id;
        const auto it = merges_.find(pairKey(a, b));
        if (it != merges_.end()) queue.push({it->second.first, left, a, b});
    };
    for (std::size_t i = 0; i + 1 < piece.size(); ++i) consider(static_cast<int>(i));
    while (!queue.empty()) {
        const Candidate c = queue.top();
        queue.pop();
        Symbol& left = symbols[static_cast<std::size_t>(c.left)];
        // Comparing both ids covers each way an entry ages: the left symbol was absorbed or grew,
        // or its right neighbour changed. An entry whose ids still match describes a valid merge,
        // whenever it was queued.
        if (left.id != c.leftId || left.next < 0 || symbols[static_cast<std::size_t>(left.next)].id != c.rightId)
            continue;  // stale: one side has merged since
        const int right = left.next;
        // The lookup cannot miss, because consider queues only pairs it found in the table.
        left.id = merges_.at(pairKey(c.leftId, c.rightId)).second;
        left.next = symbols[static_cast<std::size_t>(right)].next;
        if (left.next >= 0) symbols[static_cast<std::size_t>(left.next)].prev = c.left;
        symbols[static_cast<std::size_t>(right)].id = -1;
        // Only the two pairs touching the merged symbol are new. In "abc" with merges (b, c) and
        // (a, bc), the first pop turns index 1 into "bc"; considering its left neighbour then
        // queues (a, bc), which gives "abc" at index 0.
        consider(left.prev);
        consider(c.left);
    }
    // A merge keeps the left symbol's slot, so index 0 is still the head of the list.
    for (int i = piece.empty() ? -1 : 0; i >= 0; i = symbols[static_cast<std::size_t>(i)].next)
        out.push_back(symbols[static_cast<std::size_t>(i)].id);
}

std::vector<int> Qwen3Tokenizer::encode(std::string_view input) const {
    // NFC (or, without a normaliser, the same repair of invalid UTF-8) gives the pattern valid UTF-8.
    std::string text = input.data() ? std::string(input) : std::string();
    // takeUtf8 consumes its argument, which is why it works on a local copy.
    text = nfc_ ? toNFC(text) : takeUtf8(text, false);
    std::vector<int> ids;
    if (text.empty()) return ids;

    // Match data, context and stack belong to this call, so concurrent calls on one tokenizer only
    // read the shared pattern.
    pcre2_match_data* match = pcre2_match_data_create_from_pattern(pattern_->code, nullptr);
    pcre2_match_context* context = pcre2_match_context_create(nullptr);
    pcre2_jit_stack* stack = pcre2_jit_stack_create(32 * 1024, kJitStackBytes, nullptr);
    pcre2_set_match_limit(context, kMatchLimit);
    pcre2_set_depth_limit(context, kDepthLimit);
    // Without a stack of its own, JIT code falls back to PCRE2's small default one.
    if (stack) pcre2_jit_stack_assign(context, nullptr, stack);
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    std::size_t at = 0;
    while (at < text.size()) {
        // The flag skips PCRE2's UTF-8 check, so the text must be valid and `at` must sit on a
        // character boundary. The whole text is passed with an offset, not a substring, so
        // lookbehinds still see what precedes. With the byte-level pattern, "a  b" (two spaces)
        // splits into "a", " " and " b".
        const int rc = pcre2_match(pattern_->code, subject, text.size(), at, PCRE2_NO_UTF_CHECK, match, context);
        if (rc < 0) {
            // No further match (or a limit reached): the rest is one piece.
            encodePiece(std::string_view(text).substr(at), ids);
            break;
        }
        const PCRE2_SIZE* range = pcre2_get_ovector_pointer(match);
        std::size_t begin = range[0], end = range[1];
        if (end == begin) {  // an empty match: step over one character and search on
            bool incomplete;
            // With begin moved up to end, the skipped character joins the gap encoded below, and
            // the loop advances. For an empty match at the end of the text, the string's
            // terminating NUL counts as one byte; substr clips the excess and the loop stops.
            end = begin + std::max<std::size_t>(1, characterLength(reinterpret_cast<const unsigned char*>(text.data()) + begin,
                                                                   text.size() - begin, incomplete));
            begin = end;
        }
        if (begin > at) encodePiece(std::string_view(text).substr(at, begin - at), ids);
        if (end > begin) encodePiece(std::string_view(text).substr(begin, end - begin), ids);
        at = end;
    }
    if (stack) pcre2_jit_stack_free(stack);
    pcre2_match_context_free(context);
    pcre2_match_data_free(match);
    return ids;
}

// The view points into this tokenizer's table, so it must not outlive the tokenizer.
std::string_view Qwen3Tokenizer::tokenBytes(int id) const {
    if (id < 0 || static_cast<std::size_t>(id) >= bytes_.size()) return {};
    return bytes_[static_cast<std::size_t>(id)];
}

bool Qwen3Tokenizer::isControl(int id) const {
    return id >= 0 && static_cast<std::size_t>(id) < control_.size() && control_[static_cast<std::size_t>(id)];
}

std::optional<int> Qwen3Tokenizer::addedToken(std::string_view content) const {
    // The map has no lookup by string_view, hence the temporary string.
    const auto it = added_.find(std::string(content));
    if (it == added_.end()) return std::nullopt;
    return it->second;
}

std::string Qwen3Tokenizer::decode(std::span<const int> ids) const {
    std::string bytes;
    for (int id : ids) bytes += tokenBytes(id);
    return takeUtf8(bytes, false);
}

std::vector<int> Qwen3Tokenizer::chatPrompt(std::string_view userMessage) const {
    std::vector<int> ids{imStart_};
    const auto append = [&](std::string_view text) {
        const auto part = encode(text);
        ids.insert(ids.end(), part.begin(), part.end());
    };
    // The role line and the message are encoded as one run, so the pattern may group that newline
    // with whitespace that opens the message. Encoding them apart could give other ids.
    append("user\n" + std::string(userMessage));
    ids.push_back(imEnd_);
    append("\n");
    ids.push_back(imStart_);
    append("assistant\n");
    return ids;
}

std::string takeUtf8(std::string& bytes, bool keepIncompleteTail) {
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    while (i < bytes.size()) {
        bool incomplete;
        const std::size_t n = characterLength(p + i, bytes.size() - i, incomplete);
        if (n) {
            out.append(bytes, i, n);
            i += n;
        } else if (incomplete && keepIncompleteTail) {
            break;
        } else {
            out += "\xEF\xBF\xBD";
            // Resuming at the next byte keeps a good character that follows a bad lead: E2 28
            // becomes U+FFFD and "(".
            i += 1;
            // An unfinished character at the very end is one replacement, not one a byte.
            if (incomplete) i = bytes.size();
        }
    }
    // Leaves `bytes` empty, or holding only the unfinished character, at most three bytes, for the
    // caller to extend.
    bytes.erase(0, i);
    return out;
}

std::string TokenTextStream::push(int id) {
    // If one token ends in E2 82, those bytes wait here, and a next token starting with AC
    // completes the euro sign. A control token adds nothing and leaves waiting bytes in place.
    pending_ += tokenizer_.tokenBytes(id);
    return takeUtf8(pending_, true);
}

// Also empties the pending bytes, so a second call returns an empty string.
std::string TokenTextStream::finish() { return takeUtf8(pending_, false); }

}  // namespace orvane
