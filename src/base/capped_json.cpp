/*
 * Turns untrusted JSON bytes into a DOM within fixed limits. ByteGuard feeds the parser one byte
 * at a time and ends the input early when a size, token or depth limit is passed, while CappedDOM
 * receives the parser's events, counts the values and builds the tree. Both record their own
 * reason for a refusal, and parse at the end picks which one the caller sees.
 */
#include "base/capped_json.h"

#include <istream>
#include <utility>

namespace orvane::CappedJson {

using nlohmann::json;

namespace {

constexpr std::size_t kStreamBufferBytes = 64 * 1024;

bool isStructuralOrSpace(char c) {
    switch (c) {
    case '{': case '}': case '[': case ']': case ',': case ':':
    case ' ': case '\t': case '\n': case '\r':
        return true;
    default:
        return false;
    }
}

// Builds a DOM from parser events, counting every value, so a document of a
// million tiny values is refused before it becomes a large tree.
class CappedDOM {
public:
    explicit CappedDOM(const Caps& caps) : caps_(caps) {}

    bool null() { return place(json(nullptr)) != nullptr; }
    bool boolean(bool value) { return place(json(value)) != nullptr; }
    bool number_integer(json::number_integer_t value) { return place(json(value)) != nullptr; }
    bool number_unsigned(json::number_unsigned_t value) { return place(json(value)) != nullptr; }
    bool number_float(json::number_float_t value, const std::string&) { return place(json(value)) != nullptr; }
    bool string(std::string& value) { return place(json(std::move(value))) != nullptr; }
    bool binary(json::binary_t&) { return fail("binary values are not JSON"); }
    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool key(std::string& name) {
        // operator[] adds the member as null, or finds the existing one, so with a duplicate key
        // the later value replaces the earlier. The slot is filled by the next place call.
        slot_ = &(*stack_.back())[name];
        return true;
    }
    bool end_object() {
        stack_.pop_back();
        return true;
    }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) { return fail(e.what()); }

    nlohmann::json root;
    std::string error;

private:
    bool fail(std::string why) {
        // The first reason is kept, and the false returned here is what tells the parser to stop.
        if (error.empty()) error = std::move(why);
        return false;
    }
    bool open(json&& container) {
        json* at = place(std::move(container));
        if (!at) return false;
        stack_.push_back(at);  // the guard has capped the depth already
        return true;
    }
    // The slot a container's pointer names stays valid while it is open: nothing
    // is added to its parent until it closes.
    json* place(json&& value) {
        // Containers count as well as scalars: with maxValues at 3, [1,2] just fits (array, 1, 2)
        // and [1,2,3] is refused at its fourth value.
        if (++values_ > caps_.maxValues) {
            fail("the document holds more than " + std::to_string(caps_.maxValues) + " values");
            return nullptr;
        }
        if (stack_.empty()) {
            root = std::move(value);
            return &root;
        }
        json& top = *stack_.back();
        if (top.is_array()) {
            top.push_back(std::move(value));
            return &top.back();
        }
        *slot_ = std::move(value);
        return slot_;
    }

    Caps caps_;
    std::vector<json*> stack_;
    json* slot_ = nullptr;
    std::size_t values_ = 0;
};

}  // namespace

// ---- Byte guard ----

ByteGuard::ByteGuard(std::string_view bytes, const Caps& caps) : bytes_(bytes), caps_(caps) { advance(); }

// The body fetches the first byte, because the parser reads current() before it advances; an empty
// stream is at its end straight away.
ByteGuard::ByteGuard(std::istream& in, const Caps& caps) : in_(&in), buffer_(kStreamBufferBytes), caps_(caps) {
    advance();
}

bool ByteGuard::refill(char& c) {
    in_->read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    // A short last read puts the stream in a failed state but gcount still reports its bytes. The
    // read after that yields zero, which is the end.
    bufferEnd_ = static_cast<std::size_t>(in_->gcount());
    bufferPos_ = 0;
    if (bufferEnd_ == 0) return false;
    c = buffer_[bufferPos_++];
    return true;
}

void ByteGuard::trackBareToken(char c) {
    if (c == '"') {
        // From here run_ counts the raw bytes of the string, so an escape such as \n counts as
        // two; the closing quote is not counted.
        inString_ = true;
        run_ = 0;
    } else if (isStructuralOrSpace(c)) {
        run_ = 0;
        if (c == '{' || c == '[') {
            // With maxDepth at 32, the 33rd container open at once ends the input. The depth_ > 0
            // test below keeps a stray closing bracket from wrapping the unsigned count.
            if (++depth_ > caps_.maxDepth) cutDepth();
        } else if ((c == '}' || c == ']') && depth_ > 0) {
            --depth_;
        }
    } else if (++run_ > caps_.maxBareTokenBytes) {
        cut("a number or literal is longer than " + std::to_string(caps_.maxBareTokenBytes) + " bytes");
    }
}

void ByteGuard::cutString() { cut("a string is longer than " + std::to_string(caps_.maxStringBytes) + " bytes"); }

void ByteGuard::cutDocument() { cut("the document is larger than " + std::to_string(caps_.maxBytes) + " bytes"); }

void ByteGuard::cutDepth() { cut("the document nests deeper than " + std::to_string(caps_.maxDepth)); }

void ByteGuard::cut(std::string reason) {
    // The iterator now equals the end iterator, so the parser sees the input stop; overflow_ is
    // what tells this apart from a document that really ended.
    atEnd_ = true;
    overflow_ = std::move(reason);
}

std::optional<json> parse(std::string_view bytes, const Caps& caps, std::string& error) {
    CappedDOM dom(caps);
    std::string refused;
    if (parse(bytes, caps, dom, refused)) return std::move(dom.root);
    // The guard's reason comes first, because a cut input usually also makes the parser report an
    // unexpected end, which would hide the real cause.
    error = !refused.empty() ? refused : !dom.error.empty() ? dom.error : std::string("not a JSON document");
    return std::nullopt;
}

}  // namespace orvane::CappedJson
