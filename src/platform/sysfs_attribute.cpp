/*
 * Reads an attribute with one bounded read, then cuts the text at the first NUL and trims trailing
 * whitespace.
 */
#include "platform/sysfs_attribute.h"

#include <cctype>
#include <fstream>

namespace orvane {

std::string readSysfsAttribute(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text(kMaxSysfsAttributeBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets the stream's fail state, so gcount decides the length.
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

}  // namespace orvane
