#include "base/uri.h"

#include "base/text.h"

namespace orvane {

namespace {

bool isASCIIAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string hexEncoded(std::string_view bytes) {
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) appendHexByte(hex, static_cast<unsigned char>(c));
    return hex;
}

std::optional<std::string> hexDecoded(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexDigitValue(hex[i]);
        const int low = hexDigitValue(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<char>(high << 4 | low));
    }
    return bytes;
}

std::optional<std::string> percentDecoded(std::string_view text, BrokenEscape broken) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        const int high = i + 1 < text.size() ? hexDigitValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hexDigitValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
            if (broken == BrokenEscape::refuse) return std::nullopt;
            out += '%';
            continue;
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::string percentEncoded(std::string_view bytes, bool (*keep)(unsigned char byte)) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (keep(byte)) {
            out += c;
        } else {
            out += '%';
            appendHexByte(out, byte, HexCase::upper);
        }
    }
    return out;
}

std::optional<URIParts> parseURI(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isASCIIAlpha(text[0])) return std::nullopt;
    URIParts uri;
    for (const char c : text.substr(0, colon)) {
        const bool digit = c >= '0' && c <= '9';
        if (!isASCIIAlpha(c) && !digit && c != '+' && c != '-' && c != '.') return std::nullopt;
        uri.scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    auto rest = text.substr(colon + 1);
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto authority = rest.substr(0, rest.find('/'));
        rest.remove_prefix(authority.size());
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
        if (authority.starts_with('[')) {
            authority = authority.substr(0, authority.find(']') + 1);
        } else if (const auto port = authority.rfind(':'); port != std::string_view::npos) {
            authority = authority.substr(0, port);
        }
        uri.host = *percentDecoded(authority, BrokenEscape::keep);
    }
    uri.path = *percentDecoded(rest, BrokenEscape::keep);
    return uri;
}

std::optional<std::string> localPathOfFileURI(std::string_view text) {
    auto uri = parseURI(text);
    if (!uri || uri->scheme != "file" || !(uri->host.empty() || uri->host == "localhost")) return std::nullopt;
    if (!uri->path.starts_with('/')) return std::nullopt;
    return std::move(uri->path);
}

}  // namespace orvane
