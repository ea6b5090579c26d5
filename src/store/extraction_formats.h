#pragma once
// What the store needs to know of text extraction's formats, handed in by whoever
// creates the store, so that the store does not link the extraction library.
// Every set holds lower-case extensions without the dot.

#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace orvane {

struct ExtractionFormats {
    // Everything extraction can read (audio and video excluded).
    std::set<std::string, std::less<>> supportedExtensions;
    std::set<std::string, std::less<>> imageExtensions;
    std::set<std::string, std::less<>> comicExtensions;
    std::set<std::string, std::less<>> audioExtensions;
    std::set<std::string, std::less<>> videoExtensions;
    // Video containers that need the external media tool to decode.
    std::set<std::string, std::less<>> undecodableContainers;
    // True when an extension names source code or plain text; false when unset.
    std::function<bool(std::string_view extension)> isTextLike;
    bool mediaToolAvailable = false;
};

}  // namespace orvane
