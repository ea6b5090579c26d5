#pragma once
// Percent-encoding and the parts of a URI the application reads: its scheme,
// its host and its path. Bytes in and bytes out; nothing here assumes UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// What a "%" that is not followed by two hexadecimal digits means.
enum class BrokenEscape {
    refuse,  // the text is not percent-encoded: no result
    keep,    // it stands for itself, as browsers take it
};
// Each "%" and two hexadecimal digits (either case) becomes that byte.
std::optional<std::string> percentDecoded(std::string_view text, BrokenEscape broken = BrokenEscape::refuse);
// Each byte `keep` refuses becomes "%" and two upper-case hexadecimal digits.
std::string percentEncoded(std::string_view bytes, bool (*keep)(unsigned char byte));

// Each byte as two lower-case hexadecimal digits, high nibble first.
std::string hexEncoded(std::string_view bytes);
// The bytes back; absent for an odd length or a character that is no hexadecimal digit.
std::optional<std::string> hexDecoded(std::string_view hex);

struct URIParts {
    std::string scheme;  // lower case
    std::string host;    // percent-decoded; without user, port or brackets' contents cut
    std::string path;    // percent-decoded; query and fragment left off
};
// scheme ":" ["//" authority] path ["?" query] ["#" fragment], its escapes
// decoded as BrokenEscape::keep does; absent when there is no valid scheme.
std::optional<URIParts> parseURI(std::string_view text);
// The absolute local path a "file:" URI names (no host, or "localhost");
// absent for any other URI.
std::optional<std::string> localPathOfFileURI(std::string_view text);

}  // namespace orvane
