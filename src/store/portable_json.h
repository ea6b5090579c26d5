#pragma once
// Machinery shared by the portable snapshot readers and writers: the byte guard
// that caps a document before the JSON parser allocates for it, a capped DOM
// reader for the small snapshots, strict typed field access, and the text
// order and equivalence of the canonical form. Only the snapshot .cpp files
// include this header.

#include "base/atomic_file.h"
#include "store/portable_snapshots.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::portable {

using nlohmann::json;

// What a document may hold.
struct Caps {
    std::size_t maxBytes = 0;
    std::size_t maxStringBytes = std::size_t{1} << 20;
    // A number or literal longer than this is no number any snapshot writes.
    std::size_t maxBareTokenBytes = 4096;
    std::size_t maxValues = 0;  // every value, container or scalar, counts one
    std::size_t maxDepth = 32;
};

// The bytes of a document as the parser reads them, one at a time. It tracks
// where strings begin and end (outside a string a quote can only open one) so
// that it can end the input as soon as the document, a string or a bare token
// grows past its cap: the parser then stops with an error instead of buffering
// an arbitrarily long token.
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
    void cut(std::string reason);

    std::string_view bytes_;
    std::istream* in_ = nullptr;
    std::vector<char> buffer_;
    std::size_t bufferPos_ = 0;
    std::size_t bufferEnd_ = 0;
    Caps caps_;
    std::size_t total_ = 0;
    std::size_t run_ = 0;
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

// Thrown by the typed readers below; the snapshot readers catch it at their edge.
struct ReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses a whole document under the caps into a DOM. Throws ReadError.
json parseCapped(std::string_view bytes, const Caps& caps);

// Strict access to one object's fields; `where` names the object in errors.
class Fields {
public:
    Fields(const json& value, std::string where);
    std::string text(const char* key) const;
    std::optional<std::string> optionalText(const char* key) const;
    std::int64_t integer(const char* key) const;
    double number(const char* key) const;
    bool boolean(const char* key) const;
    const json::array_t& array(const char* key) const;

private:
    const json* find(const char* key) const;  // null for missing and for null
    const json& required(const char* key) const;
    [[noreturn]] void wrongType(const char* key, const char* expected) const;
    const json& object_;
    std::string where_;
};

// Reads a whole document with the reader, catching every failure into `error`.
template <class T, class Reader>
std::optional<T> readGuarded(Reader&& reader, std::string* error) {
    try {
        return reader();
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return std::nullopt;
    }
}

// A JSON string token for `text`, with each ill-formed UTF-8 sequence as U+FFFD.
std::string jsonString(std::string_view text);
std::string dumped(const json& value, JSONLayout layout);
// A double as JSON writes it; only for finite values.
std::string numberText(double value);

// Canonical order and equivalence of text: Unicode scalar values of the NFC form.
int compareText(std::string_view a, std::string_view b);
bool sameText(std::string_view a, std::string_view b);
bool sameOptionalText(const std::optional<std::string>& a, const std::optional<std::string>& b);

// Reads a whole file of at most T::kMaxJSONBytes and hands it to T::fromJSON.
template <class T>
std::optional<T> readSnapshotFile(const std::string& path, std::string* error) {
    std::string bytes;
    if (!readWholeFile(path, bytes, T::kMaxJSONBytes, error)) return std::nullopt;
    return T::fromJSON(bytes, error);
}

}  // namespace orvane::portable
