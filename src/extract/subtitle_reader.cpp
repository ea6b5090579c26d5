// Subtitles and captions: SubRip and WebVTT line by line, TTML kinds as XML.

#include <charconv>

#include "base/text.h"
#include "extract/readers.h"
#include "extract/xml_document.h"

namespace orvane::TextExtractor::detail {
namespace {

// 64 × 2^20 = 67,108,864 bytes. A longer file yields no text at all, since XML cut off partway
// could not be parsed as a whole.
constexpr std::size_t kMaxSubtitleXmlBytes = 64u << 20;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A cue number: an optional sign, then digits, within 64 bits.
bool isCueNumber(std::string_view line) {
    std::string_view s = line;
    if (s.starts_with('+')) s.remove_prefix(1);
    // std::from_chars takes a leading minus but not a plus, hence the removal above. The sizes
    // differ only when a plus was removed, so "-5" goes on while "+-5" is refused here.
    if (s.empty() || (s.front() == '-' && s.size() != line.size())) return false;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Both halves matter: "12 apples" parses but stops early, and a number past 64 bits sets an
    // error, so either stays caption text.
    return ec == std::errc() && end == s.data() + s.size();
}

// ^\s*\d{1,2}:\d{2}(:\d{2})?[.,]\d{3}\s*-->
bool isCueTiming(std::string_view s) {
    std::size_t i = 0;
    auto spaces = [&] {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\f' || s[i] == '\v' || s[i] == '\r' ||
                                s[i] == '\n')) {
            ++i;
        }
    };
    // On failure `i` is left partway through the digits, so a caller must give up at once, as each
    // one below does.
    auto digits = [&](std::size_t n) {
        for (std::size_t k = 0; k < n; ++k, ++i) {
            if (i >= s.size() || !isDigit(s[i])) return false;
        }
        return true;
    };
    spaces();
    if (!digits(1)) return false;
    // The first group may have one or two digits: "1:02:03,456 -->" finds a colon here and stays
    // put, "01:02.500 -->" steps over its second digit.
    if (i < s.size() && isDigit(s[i])) ++i;
    if (i >= s.size() || s[i] != ':' || (++i, !digits(2))) return false;
    if (i < s.size() && s[i] == ':') {
        ++i;
        if (!digits(2)) return false;
    }
    if (i >= s.size() || (s[i] != '.' && s[i] != ',')) return false;
    ++i;
    if (!digits(3)) return false;
    spaces();
    // What follows the arrow, such as the end time and cue settings, is not checked.
    return s.substr(i).starts_with("-->");
}

// Drops markup tags (<i>, <v Name>) and override codes ({\an8}).
std::string withoutMarkup(std::string_view line) {
    std::string tagless;
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] == '<') {
            // A "<" with no ">" after it is kept, as in "a < b", and so is an empty "<>".
            const std::size_t close = line.find('>', i + 1);
            if (close != std::string_view::npos && close > i + 1) {
                i = close + 1;
                continue;
            }
        }
        tagless += line[i++];
    }
    // The second pass works on text already free of tags, so a code split by one, "{<i>\an8}", is
    // still found. Braces without the backslash, "{laughs}", stay.
    std::string out;
    for (std::size_t i = 0; i < tagless.size();) {
        if (tagless[i] == '{' && i + 1 < tagless.size() && tagless[i + 1] == '\\') {
            const std::size_t close = tagless.find('}', i + 2);
            if (close != std::string::npos) {
                i = close + 1;
                continue;
            }
        }
        out += tagless[i++];
    }
    return out;
}

// The views point into `text`, which must outlive them. Empty text gives one empty line.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0, i = 0;
    while (i < text.size()) {
        char32_t c;
        const std::size_t next = decodeCodePoint(text, i, c);
        // CR and LF each end a line, so "a\r\nb" gives "a", "" and "b"; subtitleText skips the
        // empty one.
        if ((c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029) {
            lines.push_back(text.substr(start, i - start));
            start = next;
        }
        i = next;
    }
    lines.push_back(text.substr(start));
    return lines;
}

std::optional<std::string> timedTextXml(const std::string& path) {
    const auto bytes = readFilePrefix(path, kMaxSubtitleXmlBytes);
    if (!bytes || bytes->cut) return std::nullopt;
    const auto doc = parseXML(bytes->data);
    if (!doc) return std::nullopt;
    std::vector<std::string> taken;
    // Matching on the local name finds paragraphs whatever their namespace prefix, "tt:p" as well
    // as "p".
    for (const pugi::xml_node& paragraph : select(*doc, "//*[local-name()='p']")) {
        std::string text;
        for (pugi::xml_node child = paragraph.first_child(); child; child = child.next_sibling()) {
            if (child.type() == pugi::node_element && lowercased(localName(child)) == "br") {
                text += '\n';
            } else {
                text += stringValue(child);
            }
        }
        const std::string_view trimmed = trimBlanksAndLineBreaks(text);
        // `trimmed` is a view of `text`, which dies with this iteration, so the list stores a
        // copy.
        if (!trimmed.empty()) taken.emplace_back(trimmed);
    }
    return joinedOrAbsent(taken, "\n");
}

}  // namespace

std::optional<std::string> subtitleText(const std::string& path, std::string_view ext,
                                        const std::optional<std::string>& raw) {
    // These kinds are read from the path and must be handled before the null check: readSubtitles
    // passes no `raw` for the same three extensions.
    if (ext == "itt" || ext == "ttml" || ext == "dfxp") return timedTextXml(path);
    if (!raw) return std::nullopt;
    std::vector<std::string> taken;
    for (const std::string_view untrimmed : splitLines(*raw)) {
        const std::string_view line = trimBlanks(untrimmed);
        if (line.empty() || line == "WEBVTT") continue;
        if (line.starts_with("NOTE") || line.starts_with("STYLE") || line.starts_with("REGION")) continue;
        if (isCueNumber(line) || isCueTiming(line)) continue;
        std::string text = withoutMarkup(line);
        // A line of tags alone, "<i></i>", is empty only after the markup is gone, hence this
        // second test.
        if (!text.empty()) taken.push_back(std::move(text));
    }
    return joinedOrAbsent(taken, "\n");
}

}  // namespace orvane::TextExtractor::detail
