#pragma once
// The About pane: the honeycomb mark, the product name in the display face,
// the version, a line on what Orvane is and the credit line of the build;
// under it the libraries the program links, each with its package's version
// and licence, as the build listed them, linked to the licence's full text.

#include <QWidget>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

class AboutPane : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kDescription = "Private, offline semantic search for your computer.";
    static constexpr const char* kLicencesFileName = "orvane-licences.tsv";

    struct Library {
        std::string package;
        std::string version;
        std::string licence;        // empty when the package does not name one
        std::string copyrightFile;  // the package's copyright and licence text; empty when none
        bool operator==(const Library&) const = default;
    };

    // `version` is the program's version, absent when the build did not say;
    // `libraries` the list the build wrote, absent when it is not to be found.
    AboutPane(std::optional<std::string> version, std::string credit,
              std::optional<std::vector<Library>> libraries, QWidget* parent = nullptr);

    // "Version 1.2 beta"; an em dash for an unknown version.
    static std::string versionLine(const std::optional<std::string>& version);
    // The build's list: one library a line, tab-separated fields; short lines are skipped.
    static std::vector<Library> parseLibraries(const std::string& text);
    // The list beside the program, or where an installed program keeps its data.
    static std::optional<std::vector<Library>> readLibraries(const std::filesystem::path& programFolder);
};

}  // namespace orvane
