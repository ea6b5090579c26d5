#pragma once
// The reader of JSON that comes from outside the program (the shared folder's
// snapshots and lists, backups): the bytes are capped before the parser
// allocates for them — the document's size, its nesting, each string and each
// bare token — so a hostile file is refused with a sentence that says why.
// Only the readers of such files include this header.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <iosfwd>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::CappedJson {

// What a document may hold.
struct Caps {
    std::size_t maxBytes = 0;
    std::size_t maxStringBytes = std::size_t{1} << 20;
    // A number or literal longer than this is no number any snapshot writes.
    std::size_t maxBareTokenBytes = 4096;
    std::size_t maxValues = 0;  // every value, container or scalar, counts one
    std::size_t maxDepth = 32;  // objects and arrays open at once
};

// The bytes of a document as the parser reads them, one at a time. It tracks
// where strings begin and end (outside a string a quote can only open one) so
// that it can end the input as soon as the document, a string or a bare token
// grows past its cap, or the document nests past its depth: the parser then
// stops with an error instead of buffering an arbitrarily long token or
// recursing without end.
class ByteGuard {
public:
    ByteGuard(std::string_view bytes, const Caps& caps);
    ByteGuard(std::istream& in, const Caps& caps);

    bool atEnd() const { return atEnd_; }
    char current() const { return current_; }
    // Called once per byte of the document, so the common case stays inline.
    void advance() {
        if (atEnd_) return;
        char c;
        if (in_ == nullptr) {
            if (total_ >= bytes_.size()) {
                atEnd_ = true;
                return;
            }
            c = bytes_[total_];
        } else if (bufferPos_ < bufferEnd_) {
            c = buffer_[bufferPos_++];
        } else if (!refill(c)) {
            atEnd_ = true;
            return;
        }
        ++total_;
        if (inString_) {
            if (escaped_) {
                escaped_ = false;
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == '"') {
                inString_ = false;
            }
            if (inString_ && ++run_ > caps_.maxStringBytes) return cutString();
        } else {
            trackBareToken(c);
            if (atEnd_) return;
        }
        if (total_ > caps_.maxBytes) return cutDocument();
        current_ = c;
    }
    // Why the input was cut short, or empty when it was not.
    const std::string& overflow() const { return overflow_; }

private:
    bool refill(char& c);
    void trackBareToken(char c);
    void cutString();
    void cutDocument();
    void cutDepth();
    void cut(std::string reason);

    std::string_view bytes_;
    std::istream* in_ = nullptr;
    std::vector<char> buffer_;
    std::size_t bufferPos_ = 0;
    std::size_t bufferEnd_ = 0;
    Caps caps_;
    std::size_t total_ = 0;
    std::size_t run_ = 0;
    std::size_t depth_ = 0;
    bool inString_ = false;
    bool escaped_ = false;
    bool atEnd_ = false;
    char current_ = 0;
    std::string overflow_;
};

// An input iterator over a guard, as the parser's iterator adapter wants it.
class GuardIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    GuardIterator() = default;
    explicit GuardIterator(ByteGuard* guard) : guard_(guard) {}
    char operator*() const { return guard_->current(); }
    GuardIterator& operator++() {
        guard_->advance();
        return *this;
    }
    GuardIterator operator++(int) {
        GuardIterator before = *this;
        guard_->advance();
        return before;
    }
    bool operator==(const GuardIterator& other) const { return done() == other.done(); }

private:
    bool done() const { return guard_ == nullptr || guard_->atEnd(); }
    ByteGuard* guard_ = nullptr;
};

// Parses a whole document under the caps into a DOM, every value counted
// against maxValues. Absent when the document is refused, with why in `error`.
std::optional<nlohmann::json> parse(std::string_view bytes, const Caps& caps, std::string& error);

// True when `error` is the parser's own (the bytes are no JSON), not a cap's
// refusal: for readers that word that case themselves.
inline bool isSyntaxError(std::string_view error) { return error.starts_with("[json.exception.parse_error"); }

// Hands a whole document's parser events to `handler` (nlohmann's SAX
// interface) under the caps; maxValues is the handler's to keep. False when the
// document is refused or the handler stops it; a refusal's reason is in `error`.
template <class Handler>
bool parse(std::string_view bytes, const Caps& caps, Handler& handler, std::string& error) {
    if (bytes.size() > caps.maxBytes) {
        error = "the document is larger than " + std::to_string(caps.maxBytes) + " bytes";
        return false;
    }
    ByteGuard guard(bytes, caps);
    const bool parsed = nlohmann::json::sax_parse(GuardIterator(&guard), GuardIterator(), &handler);
    if (!guard.overflow().empty()) error = guard.overflow();
    return parsed && guard.overflow().empty();
}

}  // namespace orvane::CappedJson
