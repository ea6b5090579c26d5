// The index snapshot: canonical order, equality, summary, and its JSON form read
// and written streaming. The snapshot carries every chunk vector of a library
// (hundreds of megabytes for a large one), so it never passes through a DOM:
// the reader turns parser events straight into the value, and the writer emits
// it piece by piece.

#include "store/portable_json.h"

#include "base/atomic_file.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <ostream>
#include <sstream>

namespace orvane {

using portable::json;
using portable::sameOptionalText;
using portable::sameText;

// The cheap comparison of `ord` comes first, so chunks at different places are told apart without
// touching their long texts.
bool PortableIndex::Chunk::operator==(const Chunk& o) const {
    return ord == o.ord && sameText(text, o.text) && sameText(vectorBase64, o.vectorBase64);
}

// Chunks are compared in their stored order, so both sides need normalize() if they may have been
// built in different orders.
bool PortableIndex::FileIndex::operator==(const FileIndex& o) const {
    return sameText(fingerprint, o.fingerprint) && chunks == o.chunks && sameOptionalText(imageVectorBase64, o.imageVectorBase64);
}

// The embedder is compared byte for byte, unlike the texts within the files, where a difference in
// Unicode composition alone does not count.
bool PortableIndex::operator==(const PortableIndex& o) const {
    return version == o.version && embedder == o.embedder && dimension == o.dimension && files == o.files;
}

// Sorts the chunks of each file by `ord`, then the files by fingerprint: ords 2, 0, 1 become 0, 1,
// 2. Both sorts are stable, so entries with equal keys keep their relative order and none is
// dropped.
void PortableIndex::normalize() {
    for (auto& file : files) {
        std::stable_sort(file.chunks.begin(), file.chunks.end(),
                         [](const Chunk& a, const Chunk& b) { return a.ord < b.ord; });
    }
    std::stable_sort(files.begin(), files.end(), [](const FileIndex& a, const FileIndex& b) {
        return portable::compareText(a.fingerprint, b.fingerprint) < 0;
    });
}

// Gives for instance "2 files, 5 chunks, 1 image vectors". An image counts when its vector is set,
// even to an empty string.
std::string PortableIndex::summary() const {
    std::size_t chunks = 0;
    std::size_t images = 0;
    for (const auto& file : files) {
        chunks += file.chunks.size();
        if (file.imageVectorBase64) ++images;
    }
    return std::to_string(files.size()) + " files, " + std::to_string(chunks) + " chunks, " + std::to_string(images) +
           " image vectors";
}

// ---- Writing ----

// Keys in sorted order, the order every other snapshot writer uses.
bool PortableIndex::write(std::ostream& out) const {
    using portable::jsonString;
    out << '{';
    // Both optional keys bring their own trailing comma. That works because "files" always
    // follows, so no combination of set and unset leaves a stray comma.
    if (dimension) out << "\"dimension\":" << *dimension << ',';
    if (embedder) out << "\"embedder\":" << jsonString(*embedder) << ',';
    out << "\"files\":[";
    // Testing the stream for each file ends the loop soon after a failed write, for example on a
    // full disk, instead of formatting the rest for nothing.
    for (std::size_t i = 0; i < files.size() && out; ++i) {
        const FileIndex& file = files[i];
        if (i > 0) out << ',';
        out << "{\"chunks\":[";
        for (std::size_t k = 0; k < file.chunks.size(); ++k) {
            const Chunk& chunk = file.chunks[k];
            if (k > 0) out << ',';
            out << "{\"ord\":" << chunk.ord << ",\"text\":" << jsonString(chunk.text)
                << ",\"vectorBase64\":" << jsonString(chunk.vectorBase64) << '}';
        }
        out << "],\"fingerprint\":" << jsonString(file.fingerprint);
        if (file.imageVectorBase64) out << ",\"imageVectorBase64\":" << jsonString(*file.imageVectorBase64);
        out << '}';
    }
    out << "],\"version\":" << version << '}';
    // A failed stream stays failed, so this one test covers every insertion above.
    return static_cast<bool>(out);
}

// Holds the whole document in memory, unlike writeFile. Calling str() on the moved stream lets it
// hand over its buffer instead of copying it.
std::string PortableIndex::toJSON() const {
    std::ostringstream out;
    write(out);
    return std::move(out).str();
}

bool PortableIndex::writeFile(const std::string& path, std::string* error) const {
    return writeFileAtomically(path, [this](std::ostream& out) { return write(out); }, error);
}

// ---- Reading ----

namespace {

// Parser events to the value, with the strict rules of the format: a required
// key missing, null or mistyped fails the document, unknown keys are skipped
// whatever they hold, and the element caps are checked before each element is
// added.
class IndexReader {
public:
    explicit IndexReader(std::size_t maxDepth) : maxDepth_(maxDepth) {}

    // Null means "unset" for the three optional keys and is an error for known required ones. The
    // reset matters when a key is repeated: in `"embedder":"a","embedder":null` the later null
    // clears the earlier value.
    bool null() {
        if (skipping()) return skipScalar();
        if (context() == Context::file && field_ == Field::image) {
            file().imageVectorBase64.reset();
            return done();
        }
        if (context() == Context::top && (field_ == Field::embedder || field_ == Field::dimension)) {
            if (field_ == Field::embedder) result.embedder.reset();
            else result.dimension.reset();
            return done();
        }
        return fail("required key \"" + fieldName() + "\" is null");
    }
    // No key of the format holds a boolean, so one passes only as part of a skipped value.
    bool boolean(bool) { return scalarOfWrongType(); }
    bool number_integer(json::number_integer_t value) { return integer(value); }
    // The parser reports non-negative integers here and negative ones through number_integer, so
    // an ordinary `"ord":7` takes this path. 9223372036854775808 is refused, since the cast would
    // turn it negative; inside a skipped value the number does not matter.
    bool number_unsigned(json::number_unsigned_t value) {
        if (!skipping() && value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return fail("\"" + fieldName() + "\" is beyond the 64-bit signed range");
        }
        return integer(static_cast<std::int64_t>(value));
    }
    // A number written with a fraction or exponent arrives here, so `"ord":1.0` is refused
    // although its value is whole.
    bool number_float(json::number_float_t, const std::string&) { return scalarOfWrongType(); }
    // Looking at `field_` alone is enough, because key() sets a field only in the kind of object
    // it belongs to. The parser passes its buffer by mutable reference, so long vectors are moved
    // out, not copied.
    bool string(std::string& value) {
        if (skipping()) return skipScalar();
        switch (field_) {
        case Field::embedder: result.embedder = std::move(value); return done();
        case Field::fingerprint: file().fingerprint = std::move(value); return mark(kFingerprint);
        case Field::image: file().imageVectorBase64 = std::move(value); return done();
        case Field::text: chunk().text = std::move(value); return mark(kText);
        case Field::vector: chunk().vectorBase64 = std::move(value); return mark(kVector);
        default: return scalarOfWrongType();
        }
    }
    // The event handler interface demands this method; JSON text itself has no binary values.
    bool binary(json::binary_t&) { return fail("binary values are not JSON"); }

    // The size argument is ignored because JSON text does not announce how many members follow.
    // The caps therefore count elements as they open.
    bool start_object(std::size_t) {
        if (skipping()) return skipOpen();
        switch (context()) {
        case Context::none: return push(Context::top);
        case Context::files:
            if (result.files.size() >= PortableIndex::kMaxFiles) {
                return fail("more than " + std::to_string(PortableIndex::kMaxFiles) + " files");
            }
            // The new element goes to the back of the list before its frame is pushed, since
            // file() and chunk() reach the open element through back().
            result.files.emplace_back();
            return push(Context::file);
        case Context::chunks:
            // The count runs over the whole document, not per file, so many small files cannot add
            // up to more than the cap.
            if (++chunkCount_ > PortableIndex::kMaxChunks) {
                return fail("more than " + std::to_string(PortableIndex::kMaxChunks) + " chunks");
            }
            file().chunks.emplace_back();
            return push(Context::chunk);
        default: return containerOfWrongType();
        }
    }
    bool start_array(std::size_t) {
        if (skipping()) return skipOpen();
        if (context() == Context::top && field_ == Field::files) {
            // When "files" is repeated, the last array wins and the earlier entries are dropped.
            result.files.clear();
            // The mark must come before the push: it sets a bit in the top frame, which is still
            // the enclosing object's. After the push it would land on the array's frame, and
            // close() would report "files" as missing.
            mark(kFiles);
            return push(Context::files);
        }
        if (context() == Context::file && field_ == Field::chunks) {
            // A repeated "chunks" key replaces the earlier list, so its chunks leave the total
            // first. With two chunks and then a second list of one, the count goes 2, 0, 1. On the
            // first "chunks" of a file this subtracts zero.
            chunkCount_ -= file().chunks.size();
            file().chunks.clear();
            mark(kChunks);
            return push(Context::chunks);
        }
        return containerOfWrongType();
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& name) {
        // Keys inside a skipped container mean nothing, even when they spell a known name.
        if (skipDepth_ > 0) return true;
        // A name that matches nothing below stays `unknown`, which makes skipping() true for the
        // value that follows. Names count only in their own object: "text" at the top level is
        // skipped.
        field_ = Field::unknown;
        const auto is = [&](const char* k) { return name == k; };
        switch (context()) {
        case Context::top:
            if (is("version")) field_ = Field::version;
            else if (is("files")) field_ = Field::files;
            else if (is("embedder")) field_ = Field::embedder;
            else if (is("dimension")) field_ = Field::dimension;
            break;
        case Context::file:
            if (is("fingerprint")) field_ = Field::fingerprint;
            else if (is("chunks")) field_ = Field::chunks;
            else if (is("imageVectorBase64")) field_ = Field::image;
            break;
        case Context::chunk:
            if (is("ord")) field_ = Field::ord;
            else if (is("text")) field_ = Field::text;
            else if (is("vectorBase64")) field_ = Field::vector;
            break;
        default: break;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) { return fail(e.what()); }

    // Holds a whole snapshot only after the parse has succeeded; until then the last file or chunk
    // may lack required fields.
    PortableIndex result;
    std::string error;

private:
    // The kind of known container that is open. Skipped containers have no entry here and are
    // counted in `skipDepth_` alone.
    enum class Context { none, top, files, file, chunks, chunk };
    // `none` means that no key is waiting for its value, as at the root or between array elements;
    // `unknown` means a key the format does not have.
    enum class Field { none, unknown, version, embedder, dimension, files, fingerprint, chunks, image, ord, text, vector };
    // Bits of the required keys seen in the open object.
    static constexpr unsigned kVersion = 1, kFiles = 2;
    // The bit values repeat between the kinds of object, so `seen` can be read only together with
    // its frame's context.
    static constexpr unsigned kFingerprint = 1, kChunks = 2;
    static constexpr unsigned kOrd = 1, kText = 2, kVector = 4;

    // Each open container has its own `seen`, so closing a chunk does not disturb what its file
    // has recorded.
    struct Frame {
        Context context;
        unsigned seen = 0;
    };

    Context context() const { return stack_.empty() ? Context::none : stack_.back().context; }
    // Valid only while a file is open, and chunk() only while a chunk is. The reference should not
    // be kept, as adding an element can move the others.
    PortableIndex::FileIndex& file() { return result.files.back(); }
    PortableIndex::Chunk& chunk() { return result.files.back().chunks.back(); }

    // Keeps the first reason and returns false, which stops the parser when an event handler
    // passes it on.
    bool fail(std::string why) {
        if (error.empty()) error = "index snapshot: " + std::move(why);
        return false;
    }
    std::string fieldName() const {
        switch (field_) {
        case Field::version: return "version";
        case Field::embedder: return "embedder";
        case Field::dimension: return "dimension";
        case Field::files: return "files";
        case Field::fingerprint: return "fingerprint";
        case Field::chunks: return "chunks";
        case Field::image: return "imageVectorBase64";
        case Field::ord: return "ord";
        case Field::text: return "text";
        case Field::vector: return "vectorBase64";
        default: return "value";
        }
    }

    // An unknown key's value is skipped, containers and all.
    bool skipping() const { return skipDepth_ > 0 || field_ == Field::unknown; }
    // At depth zero the scalar was the unknown key's entire value, so skipping ends here. Deeper
    // down it goes on until the containers close.
    bool skipScalar() {
        if (skipDepth_ == 0) field_ = Field::none;
        return true;
    }
    // For `"x":[{"y":1}]` the depth goes 1, 2, 1, 0. Clearing `field_` at the opening lets
    // skipping() turn false by itself once the depth is back at zero.
    bool skipOpen() {
        ++skipDepth_;
        field_ = Field::none;
        return depthAllowed();
    }
    bool depthAllowed() {
        // Known and skipped containers share one limit: a top object with two nested skipped
        // arrays counts as 1 + 2 = 3. Reaching `maxDepth_` exactly is allowed.
        if (stack_.size() + skipDepth_ > maxDepth_) return fail("nests deeper than " + std::to_string(maxDepth_));
        return true;
    }

    bool push(Context c) {
        stack_.push_back({c});
        field_ = Field::none;
        return depthAllowed();
    }
    // Serves objects and arrays alike, as the parser has already matched the brackets.
    bool close() {
        if (skipDepth_ > 0) {
            --skipDepth_;
            return true;
        }
        // Copied, not referenced, because the pop destroys the stacked frame while its bits are
        // still needed.
        const Frame frame = stack_.back();
        stack_.pop_back();
        field_ = Field::none;
        switch (frame.context) {
        case Context::top:
            // With only "files" seen the bits are 2, and 2 & 3 is not 3, so "version" is reported.
            // It is also the one named when both are missing.
            return (frame.seen & (kVersion | kFiles)) == (kVersion | kFiles) ||
                   fail((frame.seen & kVersion) ? "required key \"files\" is missing" : "required key \"version\" is missing");
        case Context::file:
            return (frame.seen & (kFingerprint | kChunks)) == (kFingerprint | kChunks) ||
                   fail((frame.seen & kChunks) ? "a file has no \"fingerprint\"" : "a file has no \"chunks\"");
        case Context::chunk:
            return (frame.seen & (kOrd | kText | kVector)) == (kOrd | kText | kVector) ||
                   fail("a chunk lacks \"ord\", \"text\" or \"vectorBase64\"");
        default: return true;
        }
    }
    bool mark(unsigned bit) {
        stack_.back().seen |= bit;
        return done();
    }
    bool done() {
        field_ = Field::none;
        return true;
    }
    // Takes the whole signed 64-bit range, negative numbers included, for all three integer
    // fields.
    bool integer(std::int64_t value) {
        if (skipping()) return skipScalar();
        if (context() == Context::top && field_ == Field::version) {
            result.version = value;
            return mark(kVersion);
        }
        if (context() == Context::top && field_ == Field::dimension) {
            result.dimension = value;
            return done();
        }
        if (context() == Context::chunk && field_ == Field::ord) {
            chunk().ord = value;
            return mark(kOrd);
        }
        return scalarOfWrongType();
    }
    bool scalarOfWrongType() {
        // Needed because boolean() and number_float() come here without having asked whether the
        // value is being skipped.
        if (skipping()) return skipScalar();
        if (context() == Context::none) return fail("the document is not a JSON object");
        if (context() == Context::files || context() == Context::chunks) return fail("an element is not an object");
        return fail("\"" + fieldName() + "\" has the wrong type");
    }
    // Has no skipping test of its own: start_object and start_array turn skipped containers away
    // before calling it.
    bool containerOfWrongType() {
        if (context() == Context::none) return fail("the document is not a JSON object");
        if (context() == Context::files || context() == Context::chunks) return fail("an element is not an object");
        return fail("\"" + fieldName() + "\" has the wrong type");
    }

    std::vector<Frame> stack_;
    // The key whose value is expected next. Every handled value or opened container sets it back
    // to `none`.
    Field field_ = Field::none;
    // How many containers are open inside an unknown key's value; zero outside one.
    std::size_t skipDepth_ = 0;
    std::size_t chunkCount_ = 0;
    std::size_t maxDepth_;
};

// Caps not named here keep their defaults. The number of files and chunks is limited by
// IndexReader itself.
portable::Caps indexCaps() {
    return {.maxBytes = PortableIndex::kMaxJSONBytes, .maxStringBytes = PortableIndex::kMaxStringBytes};
}

template <class Source>
std::optional<PortableIndex> readIndex(Source& source, std::string* error) {
    const portable::Caps caps = indexCaps();
    // The iterators given to the parser point to this guard, so it has to live until the parse is
    // over.
    portable::ByteGuard guard(source, caps);
    IndexReader reader(caps.maxDepth);
    bool parsed = false;
    try {
        parsed = json::sax_parse(portable::GuardIterator(&guard), portable::GuardIterator(), &reader);
    } catch (const std::exception& e) {
        if (error) *error = std::string("index snapshot: ") + e.what();
        return std::nullopt;
    }
    // Asked before `parsed`, so that an exceeded cap is named as the cause even if the parser
    // reported an error of its own.
    if (!guard.overflow().empty()) {
        if (error) *error = "index snapshot: " + guard.overflow();
        return std::nullopt;
    }
    if (!parsed) {
        if (error) *error = reader.error.empty() ? "index snapshot: not a JSON document" : reader.error;
        return std::nullopt;
    }
    // `result` is a member, so without the move the whole snapshot would be copied. Files and
    // chunks stay in document order; nothing is normalized here.
    return std::move(reader.result);
}

}  // namespace

std::optional<PortableIndex> PortableIndex::read(std::istream& in, std::string* error) { return readIndex(in, error); }

std::optional<PortableIndex> PortableIndex::fromJSON(std::string_view text, std::string* error) {
    // The full size is known beforehand, so an oversized text is refused without starting the
    // parse.
    if (text.size() > kMaxJSONBytes) {
        if (error) *error = "index snapshot: the document is larger than " + std::to_string(kMaxJSONBytes) + " bytes";
        return std::nullopt;
    }
    return readIndex(text, error);
}

std::optional<PortableIndex> PortableIndex::readFile(const std::string& path, std::string* error) {
    std::error_code ec;
    // The error_code overload reports a missing file through `ec` instead of throwing.
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        if (error) *error = "Could not read " + path + ": " + ec.message();
        return std::nullopt;
    }
    // Refused before a byte is read; the guard still caps a file that grows meanwhile.
    if (size > kMaxJSONBytes) {
        if (error) *error = path + " is larger than " + std::to_string(kMaxJSONBytes) + " bytes";
        return std::nullopt;
    }
    // Binary mode keeps the bytes as they are on platforms that translate line ends.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "Could not open " + path;
        return std::nullopt;
    }
    return read(in, error);
}

}  // namespace orvane
