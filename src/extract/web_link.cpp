// Saved web links: ".webloc", ".url" and the desktop's ".desktop" links. Their targets become indexable text and open in a browser, so
// only http and https survive: file, javascript or custom schemes are dropped.

#include "extract/web_link.h"

#include <plist/plist.h>

#include <memory>
#include <string_view>
#include <utility>

#include "base/file_name.h"
#include "base/text.h"
#include "extract/readers.h"
#include "extract/text_extractor.h"

namespace orvane::WebLink {
namespace {

// A link file is a few hundred bytes; anything much larger is not one, and the
// preview reads it while choosing how to show the file.
constexpr std::size_t kMaxLinkFileBytes = 64 * 1024;

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A URL as RFC 3986 spells it: a scheme, a colon, and no spaces, controls or
// characters a URL may not hold. Returns the lower-cased scheme.
std::optional<std::string> urlScheme(std::string_view url) {
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAsciiAlpha(url[0])) return std::nullopt;
    std::string scheme;
    for (const char c : url.substr(0, colon)) {
        if (!isAsciiAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
        scheme.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    }
    for (const char ch : url) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
            c == '{' || c == '|' || c == '}') {
            return std::nullopt;
        }
    }
    if (!isValidUTF8(url)) return std::nullopt;
    return scheme;
}

std::optional<std::string> webTarget(std::string url) {
    const auto scheme = urlScheme(url);
    if (!scheme || (*scheme != "http" && *scheme != "https")) return std::nullopt;
    return url;
}

std::optional<std::string> weblocTarget(const std::string& data) {
    plist_t root = nullptr;
    plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
    if (!root) return std::nullopt;
    std::unique_ptr<void, decltype(&plist_free)> owner(root, &plist_free);
    if (plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
    plist_t node = plist_dict_get_item(root, "URL");
    if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    char* value = nullptr;
    plist_get_string_val(node, &value);
    if (!value) return std::nullopt;
    std::string url(value);
    std::free(value);
    return webTarget(std::move(url));
}

// Where the line that starts at `at` ends, and where the next one begins: at
// every line break Unicode knows (LF, VT, FF, CR, CR LF, NEL, LS, PS).
std::pair<std::size_t, std::size_t> lineEnd(std::string_view text, std::size_t at) {
    for (std::size_t i = at; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r') return {i, i + 1 < text.size() && text[i + 1] == '\n' ? i + 2 : i + 1};
        if (c == '\n' || c == '\v' || c == '\f') return {i, i + 1};
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) return {i, i + 2};
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            return {i, i + 3};
        }
    }
    return {text.size(), text.size()};
}

// The first line that begins with "URL=" decides, even when its value is no URL.
std::optional<std::string> internetShortcutTarget(const std::string& data) {
    if (!isValidUTF8(data)) return std::nullopt;
    const std::string_view text(data);
    for (std::size_t start = 0; start < text.size();) {
        const auto [end, next] = lineEnd(text, start);
        const std::string_view line = text.substr(start, end - start);
        start = next;
        if (!line.starts_with("URL=")) continue;
        std::string_view rest = line.substr(4);
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
        return webTarget(std::string(rest));
    }
    return std::nullopt;
}

// The desktop's own link: a desktop entry of type Link, whose URL key (in its
// "[Desktop Entry]" group, not a translated "URL[de]") holds the target.
std::optional<std::string> desktopLinkTarget(const std::string& data) {
    if (!isValidUTF8(data)) return std::nullopt;
    const std::string_view text(data);
    bool inEntry = false, isLink = false;
    std::optional<std::string> url;
    for (std::size_t start = 0; start < text.size();) {
        const auto [end, next] = lineEnd(text, start);
        std::string_view line = text.substr(start, end - start);
        start = next;
        if (line.starts_with('[')) {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry) continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view key = line.substr(0, equals), value = line.substr(equals + 1);
        while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        if (key == "Type") isLink = value == "Link";
        else if (key == "URL") url = std::string(value);
    }
    if (!isLink || !url) return std::nullopt;
    return webTarget(std::move(*url));
}

}  // namespace

std::optional<std::string> webAddress(std::string_view text) { return webTarget(std::string(text)); }

std::optional<std::string> target(const std::string& path) {
    const std::string ext = lowercasedExtension(path);
    if (ext != "webloc" && ext != "url" && ext != "desktop") return std::nullopt;
    const auto bytes = TextExtractor::detail::readFilePrefix(path, kMaxLinkFileBytes);
    if (!bytes || bytes->cut) return std::nullopt;
    if (ext == "desktop") return desktopLinkTarget(bytes->data);
    return ext == "webloc" ? weblocTarget(bytes->data) : internetShortcutTarget(bytes->data);
}

}  // namespace orvane::WebLink
