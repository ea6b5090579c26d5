// Archives are indexed by the names of their members; contents are never read.

#include "extract/comic_archive.h"
#include "extract/readers.h"

namespace orvane::TextExtractor::detail {
namespace {
// Names beyond this many are summed up in one last line.
constexpr std::size_t kMaxListedNames = 5000;
}  // namespace

std::optional<std::string> archiveListing(const std::string& path, bool& tooLarge) {
    ArchiveError error = ArchiveError::unreadable;
    const std::vector<std::string> names = ComicArchive::entries(path, &error);
    if (names.empty()) {
        tooLarge = error == ArchiveError::tooLarge;
        return std::nullopt;
    }
    std::string out = "Archive contents (" + std::to_string(names.size()) + (names.size() == 1 ? " item):" : " items):");
    for (std::size_t i = 0; i < names.size() && i < kMaxListedNames; ++i) {
        out += '\n';
        out += names[i];
    }
    if (names.size() > kMaxListedNames) {
        out += "\n… and " + std::to_string(names.size() - kMaxListedNames) + " more";
    }
    return out;
}

}  // namespace orvane::TextExtractor::detail
