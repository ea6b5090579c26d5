#pragma once
// QAInfo: the Info pane and the preview on broken files (ORVANE_QA_INFO). Up to
// fifteen awkward files in "orvane-qa-info" (zero-byte, text under a media or
// image extension, random bytes, truncated documents and recordings, odd names,
// a dangling link) are added to the library; each is inspected as the Info
// pane inspects a clicked row, under a limit of 20 seconds, and every card and
// row it gives back is read for text a person could not read. Then the web-link
// resolver of the preview is given those files, a corrupt ".webloc" and ".url"
// shortcuts that name a javascript: address, a local file and an unknown
// scheme — none may give a target — and an ordinary https shortcut, which must.

#include "extract/media_inspector.h"
#include "selftest/self_test.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

class AppState;
class IndexStore;

class QAInfo : public SelfTest::ReportSuite, public std::enable_shared_from_this<QAInfo> {
public:
    // One fixture to inspect: the words findings quote, and its file name in the folder.
    struct Case {
        std::string label;
        std::string name;
    };
    static constexpr double kInspectionLimitSeconds = 20;

    explicit QAInfo(AppState& state);
    static void runIfRequested(AppState& state);
    void run();

    // Writes the fixtures into `root` and returns the cases in order. The two
    // recording cases are there only when `record` made a readable recording
    // longer than 600 bytes at the path it is given.
    static std::vector<Case> writeFixtures(const std::filesystem::path& root,
                                           const std::function<void(const std::filesystem::path&)>& record);
    // The findings of one inspection's result (absent: it never returned).
    static std::vector<std::string> judgeSections(const std::string& label,
                                                  const std::optional<std::vector<InfoSection>>& sections);
    // The link resolver's findings over the cases and the hostile shortcuts,
    // which it writes into `root`; `resolve` is the preview's resolver.
    using Resolver = std::function<std::optional<std::string>(const std::string& path)>;
    static std::vector<std::string> linkFindings(const std::filesystem::path& root, const std::vector<Case>& cases,
                                                 const Resolver& resolve);

private:
    void seeded();
    void inspect(std::size_t index);
    void finish();
    RecordItem recordFor(const Case& item) const;

    AppState& state_;
    IndexStore& store_;
    std::filesystem::path root_;
    std::vector<Case> cases_;
};

}  // namespace orvane
