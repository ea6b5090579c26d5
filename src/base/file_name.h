#pragma once
// What a path's last component says about the file: its extension. One rule
// for every layer, so that the readers, the store's health texts and the
// library's kind filter agree on which files have which type.

#include "base/temporary_string.h"

#include <string>
#include <string_view>

namespace orvane {

// The text after the last dot of the path's last component (trailing slashes
// ignored), as written; "" when there is none. A name whose only dot leads is
// hidden, not typed: ".bashrc" has no extension, "archive.tar.gz" has "gz",
// "a." has the empty one, "/a.d/README" none.
std::string_view fileExtension(std::string_view path);
template <TemporaryString T> std::string_view fileExtension(T&&) = delete;
// The same in lower case, the form the readers' tables and filters hold.
std::string lowercasedExtension(std::string_view path);

}  // namespace orvane
