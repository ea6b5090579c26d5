// Plain text of any common encoding.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/ucnv.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <utility>

#include "base/text.h"
#include "extract/readers.h"
#include "extract/text_extractor.h"

namespace orvane::TextExtractor {
namespace detail {
namespace {

// Plain text never reads more of a file than this; the entry's character cap
// is reached long before in any real text.
constexpr std::size_t kPlainTextMaxBytes = 50'331'648;  // 48 MiB
// At the byte limit a multi-byte character may be cut; up to three of its bytes go.
constexpr int kMaxDroppedTailBytes = 3;
// How much of a file the UTF-16 zero-byte test looks at.
constexpr std::size_t kUTF16SampleBytes = 64 * 1024;
// Data has at least one control character (other than white space and ESC) in
// this many bytes; text next to none.
constexpr std::size_t kBinaryControlShare = 64;
// How much the read buffer grows by when a file holds more than it declared.
constexpr std::size_t kGrowthBytes = 64 * 1024;

struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0) ::close(fd);
    }
};

enum class UTF16Order { little, big };

// UTF-16 to UTF-8; absent on an unpaired surrogate.
std::optional<std::string> decodeUTF16(std::string_view bytes, UTF16Order order) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(bytes.size());
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    auto unit = [&](std::size_t i) -> char32_t {
        return order == UTF16Order::little ? char32_t(b[i] | (b[i + 1] << 8)) : char32_t((b[i] << 8) | b[i + 1]);
    };
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t c = unit(i);
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 3 >= bytes.size()) return std::nullopt;
            const char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return std::nullopt;
        }
        appendUTF8(out, c);
    }
    return out;
}

// UTF-16 without a byte-order mark is taken only when its zero bytes say so:
// text in Latin scripts stored as UTF-16 has a zero in nearly every other byte,
// on one side only. 8-bit text has no zero bytes at all, so it can never pass.
std::optional<UTF16Order> utf16ZeroPattern(std::string_view bytes) {
    if (bytes.size() < 2 || bytes.size() % 2 != 0) return std::nullopt;
    const std::size_t sample = std::min(bytes.size(), kUTF16SampleBytes) & ~std::size_t{1};
    std::size_t zeroEven = 0, zeroOdd = 0;
    for (std::size_t i = 0; i < sample; i += 2) {
        zeroEven += bytes[i] == 0;
        zeroOdd += bytes[i + 1] == 0;
    }
    const std::size_t pairs = sample / 2;
    // At least 40 % of the units with a zero high byte and at most 5 % the other way.
    auto clear = [&](std::size_t many, std::size_t few) { return many * 10 >= pairs * 4 && few * 20 <= pairs; };
    if (clear(zeroOdd, zeroEven)) return UTF16Order::little;
    if (clear(zeroEven, zeroOdd)) return UTF16Order::big;
    return std::nullopt;
}

std::optional<std::string> decodeByOrderMark(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        const std::string_view rest = bytes.substr(3);
        if (isValidUTF8(rest)) return std::string(rest);
        return std::nullopt;
    }
    if (bytes.starts_with("\xFF\xFE")) return decodeUTF16(bytes.substr(2), UTF16Order::little);
    if (bytes.starts_with("\xFE\xFF")) return decodeUTF16(bytes.substr(2), UTF16Order::big);
    return std::nullopt;
}

// 0x80–0x9F of Windows-1252; zero marks the five unassigned bytes.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::optional<std::string> decodeWindows1252(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x80 && b <= 0x9F) {
            const char16_t c = kWindows1252High[b - 0x80];
            if (c == 0) return std::nullopt;
            appendUTF8(out, c);
        } else {
            appendUTF8(out, b);
        }
    }
    return out;
}

std::string decodeLatin1(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (const char ch : bytes) appendUTF8(out, static_cast<unsigned char>(ch));
    return out;
}

std::optional<std::string> decodeWithICU(std::string_view bytes, const char* converterName) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(ucnv_open(converterName, &status), &ucnv_close);
    if (U_FAILURE(status) || !conv) return std::nullopt;
    // Stop at the first byte sequence the code page does not define instead of
    // quietly substituting it.
    ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    std::u16string units(bytes.size() + 1, u'\0');
    status = U_ZERO_ERROR;
    const int32_t length = ucnv_toUChars(conv.get(), reinterpret_cast<UChar*>(units.data()),
                                         static_cast<int32_t>(units.size()), bytes.data(),
                                         static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status) || length < 0) return std::nullopt;
    units.resize(static_cast<std::size_t>(length));
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size()) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        }
        appendUTF8(out, c);
    }
    return out;
}

// Mac Roman and Windows-1252 both give every byte a meaning, so one of them always
// "succeeds". Windows-1252 (and Latin-1, its subset) is by far the more common on
// this platform; Mac Roman is chosen only when the text leans on its accented
// letters at 0x80–0x9F more than on the Latin-1 letters at 0xC0–0xFF, or uses a
// byte Windows-1252 leaves unassigned.
bool looksMacRoman(std::string_view bytes) {
    std::size_t macLetters = 0, latinLetters = 0;
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x80 && b <= 0x9F) {
            if (kWindows1252High[b - 0x80] == 0) return true;
            // The punctuation Windows text uses in this range: quotes, dashes, ellipsis, €, ™.
            const bool windowsPunctuation = b == 0x80 || b == 0x82 || b == 0x84 || b == 0x85 || b == 0x89 ||
                                            b == 0x8B || (b >= 0x91 && b <= 0x97) || b == 0x99 || b == 0x9B;
            macLetters += !windowsPunctuation;
        } else if (b >= 0xC0) {
            ++latinLetters;
        }
    }
    return macLetters > latinLetters;
}

}  // namespace

void appendUTF8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x110000) {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out += "\xEF\xBF\xBD";
    }
}

bool isWhiteSpace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string_view withoutLeadingWhiteSpace(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t lead = 0;
    while (lead < length) {
        int32_t next = lead;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !isWhiteSpace(static_cast<char32_t>(c))) break;
        lead = next;
    }
    return text.substr(static_cast<std::size_t>(lead));
}

namespace {
thread_local OpenFile* openFile = nullptr;
}  // namespace

OpenFile::OpenFile(const std::string& path) : path_(path), outer_(openFile) {
    // There is no placeholder flag in Linux file status; files of cloud-backed
    // mounts are readable, and reading one byte is the test that they are.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    char byte;
    ssize_t n;
    do n = ::pread(fd_, &byte, 1, 0);
    while (n < 0 && errno == EINTR);
    readable_ = n >= 0;
    openFile = this;
}

OpenFile::~OpenFile() {
    if (fd_ < 0) return;
    openFile = outer_;
    ::close(fd_);
}

int OpenFile::descriptorFor(std::string_view path) {
    return openFile && openFile->path_ == path ? openFile->fd_ : -1;
}

std::optional<FileBytes> readFilePrefix(const std::string& path, std::size_t maxBytes) {
    // The file the caller holds open, or one opened for this read alone.
    const int held = OpenFile::descriptorFor(path);
    FileCloser own{held >= 0 ? -1 : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    const int fd = held >= 0 ? held : own.fd;
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    FileBytes result;
    const auto declared = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));
    // The declared size sizes the one buffer; the file may grow or shrink while it
    // is read, and only growth costs a second allocation.
    result.data.resize(std::min(declared, maxBytes));
    std::size_t filled = 0;
    // From the start whatever read the descriptor before: each read says where.
    auto readSome = [&](char* into, std::size_t room) -> ssize_t {
        ssize_t n;
        do n = ::pread(fd, into, room, static_cast<off_t>(filled));
        while (n < 0 && errno == EINTR);
        return n;
    };
    while (filled < maxBytes) {
        if (filled == result.data.size()) {
            // Full as declared: look for more before growing the buffer.
            char probe;
            const ssize_t n = readSome(&probe, 1);
            if (n < 0) return std::nullopt;
            if (n == 0) break;
            result.data.resize(std::min(maxBytes, filled + kGrowthBytes));
            result.data[filled++] = probe;
            continue;
        }
        const ssize_t n = readSome(result.data.data() + filled, result.data.size() - filled);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    result.data.resize(filled);
    if (filled == maxBytes) {
        char probe;
        result.cut = readSome(&probe, 1) > 0;
    }
    if (!result.cut) WholeFileWatch::offer(path, fd, result.data);
    return result;
}

bool isBinaryData(std::string_view head) {
    if (head.find('\0') == std::string_view::npos) return false;
    // Text stored as UTF-16 is full of zero bytes.
    if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) return false;
    if (utf16ZeroPattern(head.substr(0, head.size() & ~std::size_t{1}))) return false;
    // A stray NUL, or a run of them where a log was cut short, stays text; data
    // is strewn with the control characters no text uses.
    std::size_t controls = 0;
    for (const char ch : head) {
        const auto b = static_cast<unsigned char>(ch);
        const bool usedInText = b == 0 || b == '\t' || b == '\n' || b == '\r' || b == '\f' || b == '\v' || b == 0x1B;
        controls += (b < 0x20 && !usedInText) || b == 0x7F;
    }
    return controls * kBinaryControlShare >= head.size();
}

std::string decode(std::string&& owned) {
    const std::string_view bytes = owned;
    auto nonEmpty = [](const std::optional<std::string>& s) { return s && !s->empty(); };
    // A byte-order mark decides, and a clear UTF-16 zero-byte pattern comes before
    // UTF-8 because such text is, byte for byte, also valid UTF-8 full of NULs.
    if (auto text = decodeByOrderMark(bytes); nonEmpty(text)) return *text;
    if (auto order = utf16ZeroPattern(bytes)) {
        if (auto text = decodeUTF16(bytes, *order); nonEmpty(text)) return *text;
    }
    if (!bytes.empty() && isValidUTF8(bytes)) return std::move(owned);
    if (looksMacRoman(bytes)) {
        if (auto text = decodeCodePage(bytes, 10000); nonEmpty(text)) return *text;
    }
    if (auto text = decodeWindows1252(bytes); nonEmpty(text)) return *text;
    return decodeLatin1(bytes);
}

std::optional<std::string> decodeCodePage(std::string_view bytes, int codePage) {
    switch (codePage) {
        case 1252: return decodeWindows1252(bytes);
        case 28591: return decodeLatin1(bytes);
        case 65001: return isValidUTF8(bytes) ? std::optional<std::string>(bytes) : std::nullopt;
        case 10000: return decodeWithICU(bytes, "macintosh");
        default: break;
    }
    if (codePage <= 0 || codePage > 65535) return std::nullopt;
    const std::string name = (codePage >= 1250 && codePage <= 1258 ? "windows-" : "cp") + std::to_string(codePage);
    return decodeWithICU(bytes, name.c_str());
}

}  // namespace detail

namespace {
thread_local WholeFileWatch* activeWatch = nullptr;
}  // namespace

WholeFileWatch::WholeFileWatch(std::string path, std::function<void(std::string_view)> seen)
    : path_(std::move(path)), seen_(std::move(seen)), outer_(activeWatch) {
    activeWatch = this;
}

WholeFileWatch::~WholeFileWatch() { activeWatch = outer_; }

void WholeFileWatch::offer(std::string_view path, int fd, std::string_view bytes) {
    WholeFileWatch* watch = activeWatch;
    if (!watch || !watch->seen_ || path != watch->path_) return;
    // A size other than what was read: the file changed while it was read.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) != bytes.size()) return;
    // Only the first whole read: a later one of the same file adds nothing.
    auto seen = std::move(watch->seen_);
    watch->seen_ = nullptr;
    seen(bytes);
}

std::optional<std::string> plainText(const std::string& path) {
    auto bytes = detail::readFilePrefix(path, detail::kPlainTextMaxBytes);
    if (!bytes) return std::nullopt;
    if (bytes->cut) {
        if (bytes->data.empty()) return std::nullopt;
        for (int i = 0; i < detail::kMaxDroppedTailBytes; ++i) {
            if (bytes->data.empty() || isValidUTF8(bytes->data)) break;
            bytes->data.pop_back();
        }
        return detail::decode(std::move(bytes->data));
    }
    return detail::decode(std::move(bytes->data));
}

std::string trimmedTrailing(std::string_view text) { return std::string(text.substr(0, detail::trimmedTrailingLength(text))); }

namespace detail {
std::size_t trimmedTrailingLength(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t end = static_cast<int32_t>(text.size());
    while (end > 0) {
        int32_t i = end;
        UChar32 c;
        U8_PREV(s, 0, i, c);
        if (c < 0 || !isWhiteSpace(static_cast<char32_t>(c))) break;
        end = i;
    }
    return static_cast<std::size_t>(end);
}
}  // namespace detail

}  // namespace orvane::TextExtractor
