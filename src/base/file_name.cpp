/*
 * Extracts extensions as views into the caller's path, so a result lasts no longer than that text.
 */
#include "base/file_name.h"

#include "base/text.h"

namespace orvane {

std::string_view fileExtension(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // Cutting at the slash first keeps a directory's dot out of the search.
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

std::string lowercasedExtension(std::string_view path) { return lowercased(fileExtension(path)); }

}  // namespace orvane
