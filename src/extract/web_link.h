#pragma once
// Saved web links: ".webloc" property lists (XML or binary) and ".url" files.

#include <optional>
#include <string>

namespace orvane::WebLink {

// The link's target when it is an http or https URL; absent for any other file,
// scheme, or an unreadable or malformed link.
std::optional<std::string> target(const std::string& path);

}  // namespace orvane::WebLink
