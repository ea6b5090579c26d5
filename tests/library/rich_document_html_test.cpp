// The document cache in front of pandoc, with a script of the test in its
// place: an entry per version of a document, failures not retried until the
// document changes, and the trim that keeps the newest entries.
#include "library/rich_document_html.h"

#include "base/temporary_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

using namespace orvane;
namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

std::string read(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A program that counts its runs in `runs`, writes a picture into the media
// folder it is given and prints its HTML; or fails.
fs::path script(const fs::path& folder, const fs::path& runs, bool fails) {
    const fs::path path = folder / (fails ? "failing-pandoc" : "pandoc");
    write(path, "#!/bin/sh\necho run >>'" + runs.string() + "'\n" +
                    (fails ? std::string("exit 1\n") : "mkdir -p media && echo png >media/a.png && echo '<h1>Tides</h1>'\n"));
    ::chmod(path.c_str(), 0755);
    return path;
}

void setModified(const fs::path& path, int secondsAgo) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
}

class RichDocumentHtmlTest : public ::testing::Test {
protected:
    PrivateFolder scratch{"orvane-documents-test-"};
    fs::path folder{scratch.path()};
    fs::path cache = folder / "cache";
    fs::path runs = folder / "runs";
    fs::path document = folder / "tides.docx";
    void SetUp() override {
        ASSERT_FALSE(scratch.path().empty());
        write(document, "PK");
    }
    std::size_t runCount() const {
        std::size_t lines = 0;
        for (char c : read(runs)) lines += c == '\n';
        return lines;
    }
};

}  // namespace

TEST_F(RichDocumentHtmlTest, EachVersionOfADocumentIsConvertedOnceIntoItsOwnEntry) {
    RichDocumentHtml converter(cache, script(folder, runs, false).string());
    EXPECT_FALSE(converter.cached(document.string()));
    const auto converted = converter.convert(document.string());
    ASSERT_TRUE(converted);
    EXPECT_EQ(read(converted->html), "<h1>Tides</h1>\n");
    EXPECT_TRUE(fs::exists(converted->folder / "a.png")) << "the pictures are beside the HTML, in the entry";
    EXPECT_EQ(converted->html.parent_path().parent_path(), cache);
    ASSERT_TRUE(converter.cached(document.string()));
    EXPECT_EQ(converter.convert(document.string())->html, converted->html);
    EXPECT_EQ(runCount(), 1u);

    // Changed: a new entry, converted anew.
    setModified(document, 60);
    EXPECT_FALSE(converter.cached(document.string()));
    const auto changed = converter.convert(document.string());
    ASSERT_TRUE(changed);
    EXPECT_NE(changed->html, converted->html);
    EXPECT_EQ(runCount(), 2u);

    // Kinds it does not read, and files that are not there.
    write(folder / "notes.txt", "x");
    EXPECT_FALSE(converter.convert((folder / "notes.txt").string()));
    EXPECT_FALSE(converter.convert((folder / "gone.odt").string()));
    EXPECT_EQ(runCount(), 2u);
}

TEST_F(RichDocumentHtmlTest, AFailedConversionIsNotTriedAgainUntilTheDocumentChanges) {
    RichDocumentHtml converter(cache, script(folder, runs, true).string());
    EXPECT_FALSE(converter.convert(document.string()));
    EXPECT_FALSE(converter.convert(document.string()));
    EXPECT_EQ(runCount(), 1u);
    setModified(document, 60);
    EXPECT_FALSE(converter.convert(document.string()));
    EXPECT_EQ(runCount(), 2u);
    // Nothing of the failures is left in the cache.
    EXPECT_TRUE(fs::is_empty(cache));

    RichDocumentHtml missing(cache, std::nullopt);
    EXPECT_FALSE(missing.converts(document.string()));
    EXPECT_FALSE(missing.convert(document.string()));
}

TEST_F(RichDocumentHtmlTest, TheTrimKeepsTheNewestEntriesThatFitAndTheOneJustMade) {
    fs::create_directories(cache);
    const auto entry = [&](const std::string& name, std::size_t bytes, int secondsAgo) {
        fs::create_directories(cache / name / "media");
        write(cache / name / "media" / "picture.png", std::string(bytes, 'x'));
        setModified(cache / name, secondsAgo);
        return cache / name;
    };
    const fs::path oldest = entry("oldest", 400, 300);
    const fs::path older = entry("older", 400, 200);
    const fs::path newest = entry("newest", 400, 100);
    const fs::path made = entry("made", 400, 400);
    const fs::path draft = entry(".new-abc123", 4000, 500);
    RichDocumentHtml::trimCache(cache, made, 1300);
    EXPECT_TRUE(fs::exists(made)) << "kept whatever its age";
    EXPECT_TRUE(fs::exists(newest));
    EXPECT_TRUE(fs::exists(older));
    EXPECT_FALSE(fs::exists(oldest));
    EXPECT_TRUE(fs::exists(draft)) << "a conversion still being written is its own";
}
