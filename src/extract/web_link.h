#pragma once
// Saved web links: ".webloc" property lists (XML or binary), ".url" files and
// the desktop's ".desktop" entries of type Link.

#include <optional>
#include <string>
#include <string_view>

namespace orvane::WebLink {

// The link's target when it is an http or https URL; absent for any other file,
// scheme, or an unreadable or malformed link.
std::optional<std::string> target(const std::string& path);

// The text when it is a whole http or https URL (a scheme in capitals
// counts); absent for any other scheme, a bare host or text that is no URL.
std::optional<std::string> webAddress(std::string_view text);

}  // namespace orvane::WebLink
