// Word-processing documents: RTF (and RTFD bundles) by our own reader, DOCX and
// ODT from their XML, legacy Word files through antiword. The format is
// recognised by the file's first bytes, not its name: a ".doc" is often RTF.

#include <sys/stat.h>


#include <cstring>
#include <vector>

#include "base/child_process.h"
#include "base/log.h"
#include "base/text.h"
#include "extract/readers.h"
#include "extract/xml_document.h"
#include "extract/text_extractor.h"
#include "extract/zip_archive.h"

namespace orvane::TextExtractor::detail {
namespace {

// The entry refuses larger rich-text files before they get here.
constexpr std::size_t kRichTextMaxBytes = 157'286'400;
// antiword converts a large document in well under a second; a file that takes
// longer than this is damaged or hostile.
constexpr double kAntiwordBudgetSeconds = 60;
// Hostile RTF can nest groups without end; deeper levels share the state of this one.
constexpr std::size_t kMaxRtfGroupDepth = 1024;
// A repeated-space element of an OpenDocument claims its count; keep it sane.
constexpr unsigned kMaxRepeatedSpaces = 1024;
constexpr std::size_t kSniffBytes = 1024;

// ---------------------------------------------------------------------------
// RTF

// Groups whose contents are never text: tables of fonts, colours and styles,
// document information, pictures, embedded objects, field instructions,
// headers and footers, revision and theme data.
bool isSkippedDestination(std::string_view word) {
    static const ExtensionSet destinations{
        "fonttbl",   "colortbl",   "stylesheet", "info",       "pict",        "object",     "objdata",
        "header",    "headerl",    "headerr",    "headerf",    "footer",      "footerl",    "footerr",
        "footerf",   "footnote",   "listtable",  "listoverridetable",         "revtbl",     "rsidtbl",
        "generator", "xmlnstbl",   "themedata",  "colorschememapping",        "datastore",  "latentstyles",
        "filetbl",   "pgdsctbl",   "fldinst",    "bkmkstart",  "bkmkend",     "atnid",      "atnauthor",
        "annotation", "nonshppict", "shpinst",   "template",   "docvar",      "userprops",  "passwordhash",
        "wgrffmtfilter", "expandedcolortbl", "listtext", "pntext", "pntxta", "pntxtb", "fchars", "lchars",
        "xe",        "tc",         "rxe",        "txe",        "private",     "mmathPr",    "falt",
        "panose",    "blipuid",    "sp",         "sn",         "sv"};
    return destinations.contains(word);
}

// Control words that stand for a character.
const char* characterFor(std::string_view word) {
    struct Mapping {
        std::string_view word;
        const char* utf8;
    };
    static constexpr Mapping kMappings[] = {
        {"par", "\n"},           {"line", "\n"},          {"sect", "\n"},         {"page", "\n"},
        {"row", "\n"},           {"tab", "\t"},           {"cell", "\t"},         {"nestcell", "\t"},
        {"emdash", "\u2014"},    {"endash", "\u2013"},    {"emspace", "\u2003"},  {"enspace", "\u2002"},
        {"qmspace", "\u2005"},   {"bullet", "\u2022"},    {"lquote", "\u2018"},   {"rquote", "\u2019"},
        {"ldblquote", "\u201C"}, {"rdblquote", "\u201D"}, {"zwj", "\u200D"},      {"zwnj", "\u200C"},
        {"ltrmark", "\u200E"},   {"rtlmark", "\u200F"},
    };
    for (const Mapping& m : kMappings) {
        if (m.word == word) return m.utf8;
    }
    return nullptr;
}

class RtfReader {
public:
    explicit RtfReader(std::string_view rtf) : in_(rtf) {}

    std::optional<std::string> run() {
        if (!in_.starts_with("{\\rtf")) return std::nullopt;
        groups_.push_back({});
        while (pos_ < in_.size()) {
            const char c = in_[pos_++];
            switch (c) {
                case '{': openGroup(); break;
                case '}': closeGroup(); break;
                case '\\': control(); break;
                case '\r':
                case '\n': break;  // line breaks of the file are not text
                default: byte(static_cast<unsigned char>(c)); break;
            }
        }
        flush();
        return std::move(out_);
    }

private:
    struct Group {
        bool skip = false;
        int unicodeFallback = 1;  // characters after \uN that stand in for it
    };

    Group& group() { return groups_.back(); }

    void openGroup() {
        flush();
        pendingFallback_ = 0;
        if (groups_.size() >= kMaxRtfGroupDepth) {
            ++overflow_;
            return;
        }
        groups_.push_back(group());
    }

    void closeGroup() {
        flush();
        pendingFallback_ = 0;
        if (overflow_ > 0) {
            --overflow_;
            return;
        }
        if (groups_.size() > 1) groups_.pop_back();
    }

    // One character of the document in the current code page.
    void byte(unsigned char b) {
        if (pendingFallback_ > 0) {
            --pendingFallback_;
            return;
        }
        if (!group().skip) pending_.push_back(static_cast<char>(b));
    }

    void text(std::string_view utf8) {
        if (group().skip) return;
        flush();
        out_.append(utf8);
    }

    void codePoint(char32_t c) {
        if (group().skip) return;
        flush();
        appendUTF8(out_, c);
    }

    // Bytes of the code page become UTF-8 together, so that double-byte code
    // pages see both halves of a character.
    void flush() {
        if (pending_.empty()) return;
        auto decoded = decodeCodePage(pending_, codePage_);
        out_ += decoded ? *decoded : decode(std::string(pending_));
        pending_.clear();
    }

    void control() {
        if (pos_ >= in_.size()) return;
        const char c = in_[pos_];
        if (std::isalpha(static_cast<unsigned char>(c))) {
            controlWord();
            return;
        }
        ++pos_;
        switch (c) {
            case '\'': {
                if (pos_ + 2 > in_.size()) return;
                const int hi = hexDigitValue(in_[pos_]), lo = hexDigitValue(in_[pos_ + 1]);
                if (hi < 0 || lo < 0) return;
                pos_ += 2;
                byte(static_cast<unsigned char>(hi * 16 + lo));
                return;
            }
            case '*': group().skip = true; return;
            case '~': symbol(U'\u00A0'); return;
            case '_': symbol(U'\u2011'); return;
            case '-': symbol(0); return;  // optional hyphen: shown only at a line end
            case '\r':
            case '\n': symbol(U'\n'); return;
            case '\\':
            case '{':
            case '}': byte(static_cast<unsigned char>(c)); return;
            default: return;
        }
    }

    // A control symbol counts as one fallback character after \uN.
    void symbol(char32_t c) {
        if (pendingFallback_ > 0) {
            --pendingFallback_;
            return;
        }
        if (c) codePoint(c);
    }

    void controlWord() {
        const std::size_t start = pos_;
        while (pos_ < in_.size() && pos_ - start < 32 && std::isalpha(static_cast<unsigned char>(in_[pos_]))) ++pos_;
        const std::string_view word = in_.substr(start, pos_ - start);
        bool hasParam = false, negative = false;
        long param = 0;
        if (pos_ < in_.size() && in_[pos_] == '-') {
            negative = true;
            ++pos_;
        }
        const std::size_t digits = pos_;
        while (pos_ < in_.size() && pos_ - digits < 10 && std::isdigit(static_cast<unsigned char>(in_[pos_]))) {
            param = param * 10 + (in_[pos_++] - '0');
            hasParam = true;
        }
        if (negative) param = -param;
        if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;  // the delimiting space belongs to the word

        if (word == "bin") {
            // Raw binary data follows; never text.
            pos_ += std::min<std::size_t>(hasParam && param > 0 ? static_cast<std::size_t>(param) : 0,
                                          in_.size() - pos_);
            return;
        }
        if (word == "u" && hasParam) {
            unicode(param);
            pendingFallback_ = group().unicodeFallback;
            return;
        }
        if (word == "uc" && hasParam) {
            group().unicodeFallback = static_cast<int>(std::clamp<long>(param, 0, 16));
            return;
        }
        if (word == "ansicpg" && hasParam) {
            flush();
            codePage_ = static_cast<int>(param);
            return;
        }
        if (word == "mac" || word == "pc" || word == "pca") {
            flush();
            codePage_ = word == "mac" ? 10000 : word == "pc" ? 437 : 850;
            return;
        }
        if (isSkippedDestination(word)) {
            group().skip = true;
            return;
        }
        if (const char* utf8 = characterFor(word)) {
            if (pendingFallback_ > 0) --pendingFallback_;
            else text(utf8);
        }
    }

    // \uN carries a signed 16-bit unit; characters beyond the BMP come as two.
    void unicode(long param) {
        char32_t unit = static_cast<char32_t>(param < 0 ? param + 65536 : param) & 0xFFFF;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            highSurrogate_ = unit;
            return;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (highSurrogate_) codePoint(0x10000 + ((highSurrogate_ - 0xD800) << 10) + (unit - 0xDC00));
            highSurrogate_ = 0;
            return;
        }
        highSurrogate_ = 0;
        codePoint(unit);
    }

    std::string_view in_;
    std::size_t pos_ = 0;
    std::vector<Group> groups_;
    std::size_t overflow_ = 0;
    int codePage_ = 1252;
    int pendingFallback_ = 0;
    char32_t highSurrogate_ = 0;
    std::string pending_;
    std::string out_;
};

// ---------------------------------------------------------------------------
// XML documents

// Walks the tree without recursion (documents can nest deeply); `enter` returns
// false to skip a node's children, `leave` runs after them.
template <class Enter, class Leave>
void walk(const pugi::xml_node& root, Enter enter, Leave leave) {
    struct Frame {
        pugi::xml_node node;
        bool entered;
    };
    std::vector<Frame> stack{{root, false}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.entered) {
            const pugi::xml_node node = top.node;
            stack.pop_back();
            leave(node);
            continue;
        }
        top.entered = true;
        const pugi::xml_node node = top.node;
        if (!enter(node)) {
            stack.pop_back();
            continue;
        }
        // Children pushed in reverse so they come off in document order.
        const std::size_t mark = stack.size();
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
            stack.push_back({child, false});
        }
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
    }
}

bool isCharacterData(const pugi::xml_node& node) {
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

std::optional<std::string> emptyToAbsent(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// ---------------------------------------------------------------------------
// Files

std::optional<std::string> docxOrOdt(const std::string& path) {
    if (auto xml = ZipArchive::readMember(path, "word/document.xml")) return wordprocessingText(*xml);
    if (auto xml = ZipArchive::readMember(path, "content.xml")) return openDocumentTextBody(*xml);
    return std::nullopt;
}

std::optional<std::string> legacyWord(const std::string& path) {
    ChildProcessRequest request;
    request.executable = "antiword";
    // UTF-8 out, no line wrapping. A name starting with "-" must not read as an option.
    request.arguments = {"-m", "UTF-8.txt", "-w", "0", path.starts_with('-') ? "./" + path : path};
    request.timeoutSeconds = kAntiwordBudgetSeconds;
    request.outputLimit = kRichTextMaxBytes;
    const ChildProcessResult result = runChildProcess(request);
    if (result.timedOut) log("Orvane: antiword overran its ", kAntiwordBudgetSeconds, " s budget");
    if (!result.succeeded() || result.outputTruncated) return std::nullopt;
    return emptyToAbsent(validUTF8(result.standardOutput));
}

bool startsLikeHTML(std::string_view head) {
    std::string lower;
    for (const char c : head) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return lower.find("<html") != std::string::npos || lower.find("<!doctype html") != std::string::npos;
}

}  // namespace

std::optional<std::string> rtfText(std::string_view rtf) {
    auto text = RtfReader(rtf).run();
    if (!text) return std::nullopt;
    return emptyToAbsent(std::move(*text));
}

std::optional<std::string> wordprocessingText(std::string_view documentXml) {
    auto doc = parseXML(documentXml);
    if (!doc) return std::nullopt;
    std::string out;
    walk(
        doc->document_element(),
        [&](const pugi::xml_node& node) {
            if (isCharacterData(node)) return false;
            const std::string_view name = localName(node);
            // Properties hold tab stops and symbols that are not text; deleted
            // text and field instructions are not what the reader sees.
            if (name == "pPr" || name == "rPr" || name == "sectPr" || name == "tblPr" || name == "trPr" ||
                name == "tcPr" || name == "delText" || name == "instrText" || name == "del") {
                return false;
            }
            if (name == "t") {
                for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
                    if (isCharacterData(child)) out += child.value();
                }
                return false;
            }
            if (name == "tab") out += '\t';
            else if (name == "br" || name == "cr") out += '\n';
            else if (name == "noBreakHyphen") out += "\u2011";
            return true;
        },
        [&](const pugi::xml_node& node) {
            if (localName(node) == "p") out += '\n';
        });
    return emptyToAbsent(std::move(out));
}

std::optional<std::string> openDocumentTextBody(std::string_view contentXml) {
    auto doc = parseXML(contentXml);
    if (!doc) return std::nullopt;
    pugi::xml_node root = doc->document_element();
    if (pugi::xml_node body = root.child("office:body")) root = body;
    std::string out;
    // OpenDocument collapses runs of white space in character data into one
    // space and drops it at a paragraph's start; explicit spaces come as <text:s>.
    bool inParagraph = false, spacePending = false, paragraphEmpty = true;
    auto append = [&](std::string_view s) {
        if (spacePending && !paragraphEmpty) out += ' ';
        spacePending = false;
        out.append(s);
        paragraphEmpty = false;
    };
    walk(
        root,
        [&](const pugi::xml_node& node) {
            if (isCharacterData(node)) {
                if (!inParagraph) return false;
                std::string_view value = node.value();
                std::size_t i = 0;
                while (i < value.size()) {
                    const std::size_t ws = value.find_first_of(" \t\r\n", i);
                    const std::size_t end = ws == std::string_view::npos ? value.size() : ws;
                    if (end > i) append(value.substr(i, end - i));
                    if (ws == std::string_view::npos) break;
                    spacePending = true;
                    i = value.find_first_not_of(" \t\r\n", ws);
                    if (i == std::string_view::npos) break;
                }
                return false;
            }
            const std::string_view name = localName(node);
            if (name == "annotation" || name == "tracked-changes" || name == "note-citation" ||
                name == "sequence-decls") {
                return false;
            }
            if (name == "p" || name == "h") {
                inParagraph = true;
                paragraphEmpty = true;
                spacePending = false;
            } else if (name == "s") {
                const unsigned count = std::clamp(node.attribute("text:c").as_uint(1), 1u, kMaxRepeatedSpaces);
                append(std::string(count, ' '));
            } else if (name == "tab") {
                append("\t");
            } else if (name == "line-break") {
                append("\n");
            }
            return true;
        },
        [&](const pugi::xml_node& node) {
            const std::string_view name = localName(node);
            if (name == "p" || name == "h") {
                out += '\n';
                inParagraph = false;
                spacePending = false;
            }
        });
    return emptyToAbsent(std::move(out));
}

std::optional<std::string> richText(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // An RTFD bundle: the text is TXT.rtf, the attachments beside it are not read.
        const auto rtf = readFilePrefix(path + "/TXT.rtf", kRichTextMaxBytes);
        if (!rtf || rtf->cut) return std::nullopt;
        return rtfText(rtf->data);
    }
    const auto head = readFilePrefix(path, kSniffBytes);
    if (!head) return std::nullopt;
    const std::string_view h = head->data;
    if (h.starts_with("PK\x03\x04")) return docxOrOdt(path);
    if (h.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return legacyWord(path);
    const auto whole = readFilePrefix(path, kRichTextMaxBytes);
    if (!whole || whole->cut) return std::nullopt;
    if (h.starts_with("{\\rtf")) return rtfText(whole->data);
    // Word also saves HTML and plain text under its extensions.
    if (h.find('\0') != std::string_view::npos) return std::nullopt;
    std::string text = decode(std::string(whole->data));
    if (startsLikeHTML(h)) text = stripHTML(text);
    return emptyToAbsent(std::move(text));
}

}  // namespace orvane::TextExtractor::detail
