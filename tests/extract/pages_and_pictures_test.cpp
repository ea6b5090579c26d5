// PDFs, OCR, comic archives and image features over generated PDFs and pictures.

#include <gtest/gtest.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "base/text.h"
#include "extract/comic_archive.h"
#include "extract/fixtures.h"
#include "extract/image_features.h"
#include "extract/text_extractor.h"

namespace orvane {
namespace {

using Kind = TextExtractor::Outcome::Kind;
using Mark = TextExtractor::PageMark;

// The image library's start adds VIPSHOME to the environment, which may move
// the environment under another thread's getenv; it must already be there
// when the process begins, before any decode on any worker.
TEST(ImageDecoding, TheEnvironmentHoldsTheLibrarysPrefixBeforeAnyDecode) {
    EXPECT_NE(std::getenv("VIPSHOME"), nullptr);
}
using test::TempFolder;

TEST(PdfText, GivesEachPageWithItsMark) {
    TempFolder folder;
    const auto outcome = TextExtractor::extractDetailed(
        folder.write("two.pdf", test::textPDF({{"Hello from page one"}, {}, {"Second page words here"}})));
    ASSERT_EQ(outcome.kind, Kind::text);
    // The blank page's empty text still gets its mark and its newline.
    EXPECT_EQ(outcome.text, "Hello from page one\n\nSecond page words here");
    // Page one has 19 characters and its newline sits at offset 19, so page two starts at 20.
    // Being empty, it adds just its own newline, and page three starts at 21. Pages count from
    // zero.
    EXPECT_EQ(outcome.pages, (std::vector<Mark>{{0, 0}, {20, 1}, {21, 2}}));
}

// The page holds exactly ten characters, which pins the boundary: raising the threshold to eleven
// could send such a page to recognition and lose the exact text.
TEST(PdfText, TextLayerOfTenCharactersPerPageIsKept) {
    TempFolder folder;
    const auto outcome = TextExtractor::extractDetailed(folder.write("ten.pdf", test::textPDF({{"abcdefghij"}})));
    ASSERT_EQ(outcome.kind, Kind::text);
    EXPECT_EQ(outcome.text, "abcdefghij");
}

TEST(PdfText, ScannedPagesAreRecognised) {
    TempFolder folder;
    const auto outcome = TextExtractor::extractDetailed(folder.write("scan.pdf", test::scannedPDF("SCANNED INVOICE")));
    ASSERT_EQ(outcome.kind, Kind::text);
    // Recognition can misread a letter or a space, so one word is looked for and the whole text is
    // printed when it is missing.
    EXPECT_NE(outcome.text.find("INVOICE"), std::string::npos) << outcome.text;
    EXPECT_EQ(outcome.pages, (std::vector<Mark>{{0, 0}}));
}

TEST(ImageText, RecognisesWordsInAPicture) {
    TempFolder folder;
    const auto outcome = TextExtractor::extractDetailed(folder.write("sign.png", test::wordsPNG("HELLO WORLD")));
    ASSERT_EQ(outcome.kind, Kind::text);
    EXPECT_NE(outcome.text.find("HELLO"), std::string::npos) << outcome.text;
    // A lone picture gives text without page marks, unlike the scanned PDF above, which marks its
    // single page.
    EXPECT_TRUE(outcome.pages.empty());
    // The bytes open like a JPEG but cannot be decoded. That counts as a picture without text, not
    // as an unsupported type.
    EXPECT_EQ(TextExtractor::extractDetailed(folder.write("broken.jpg", "\xFF\xD8\xFF\xE0 broken")).kind,
              Kind::noTextFound);
    // Under a text name, a picture is still read as a picture.
    const auto misnamed = TextExtractor::extractDetailed(folder.write("sign.txt", test::wordsPNG("HELLO WORLD")));
    ASSERT_EQ(misnamed.kind, Kind::text);
    EXPECT_NE(misnamed.text.find("HELLO"), std::string::npos) << misnamed.text;
}

TEST(ImageText, AQrCodesPayloadIsThePicturesText) {
    TempFolder folder;
    const auto outcome = TextExtractor::extractDetailed(folder.write("menu.png", test::qrPNG("https://example.com/quillwort-menu")));
    ASSERT_EQ(outcome.kind, Kind::text);
    // A QR code carries its own error correction, so the whole payload can be expected, not just
    // one word as with recognised lettering.
    EXPECT_NE(outcome.text.find("https://example.com/quillwort-menu"), std::string::npos) << outcome.text;
}

TEST(DownsampledImage, FitsTheLongestSideAndNeverEnlarges) {
    TempFolder folder;
    const auto path = folder.write("p.png", test::picturePNG(1, 800, 600));
    // The longer side, 800, shrinks to 400, and the same factor of one half takes 600 to 300.
    const auto small = TextExtractor::downsampledImage(path, 400);
    ASSERT_TRUE(small.has_value());
    EXPECT_EQ(small->width, 400);
    EXPECT_EQ(small->height, 300);
    // The limit is above both sides, so the picture keeps its own size.
    const auto same = TextExtractor::downsampledImage(path, 4096);
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->width, 800);
}

// The picture formats the previews and thumbnails name decode at their size,
// SVG drawn from its text.
TEST(DownsampledImage, SvgTiffAvifAndJpegXlDecode) {
    TempFolder folder;
    const std::string png = test::picturePNG(2, 240, 160);
    // The decoder has started before the pictures are made, as after any
    // earlier decode in the same process.
    ASSERT_TRUE(TextExtractor::downsampledImage(folder.write("first.png", png), 120));
    const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="240" height="160">)"
                            R"(<rect width="240" height="160" fill="teal"/></svg>)";
    const std::pair<std::string, std::string> cases[] = {
        {"drawing.svg", svg},
        {"scan.tif", test::reencoded(png, "tif")},
        {"photo.avif", test::reencoded(png, "avif")},
        {"photo.jxl", test::reencoded(png, "jxl")},
    };
    // At 240 × 160 with a limit of 120, the factor is one half and the result must be 120 × 80 in
    // each format.
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        // An encoder missing from the image library yields empty bytes; stopping here keeps that
        // apart from a failure to decode.
        ASSERT_FALSE(bytes.empty()) << "the image library here cannot write it";
        const auto decoded = TextExtractor::downsampledImage(folder.write(name, bytes), 120);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->width, 120);
        EXPECT_EQ(decoded->height, 80);
    }
}

// Writer stands before Title, Title has spaces around it, Summary is blank and Pages holds nested
// elements. The expected metadata has Title first and trimmed, and leaves out the other two.
const char* kComicInfo = R"(<?xml version="1.0"?><ComicInfo><Writer>Ann Author and the Long Line of Co-Authors</Writer><Summary>  </Summary>)"
                         R"(<Title> The Title </Title><Pages><Page Image="0"/></Pages></ComicInfo>)";

// The pages are stored out of order, with page10 ahead of page2 as a plain byte comparison would
// also put it. The metadata file sits in a folder under a name in capitals, and three members are
// neither pages nor metadata.
std::vector<std::pair<std::string, std::string>> comicMembers() {
    return {{"page10.png", test::wordsPNG("THIRD")},
            {"page2.png", test::wordsPNG("SECOND")},
            {"Extras/COMICINFO.XML", kComicInfo},
            {"page1.png", test::wordsPNG("FIRST")},
            {"__MACOSX/._page1.png", "junk"},
            {".DS_Store", "junk"},
            {"notes.txt", "not a page"}};
}

TEST(ComicArchive, PagesInReadingOrderAndMetadataInKeyOrder) {
    TempFolder folder;
    const auto path = folder.zip("c.cbz", comicMembers());
    EXPECT_EQ(ComicArchive::pageEntries(path), (std::vector<std::string>{"page1.png", "page2.png", "page10.png"}));
    EXPECT_EQ(ComicArchive::metadataText(path), "Title: The Title\nWriter: Ann Author and the Long Line of Co-Authors");
    // The raw listing keeps all seven members, including the ones that the page list drops.
    EXPECT_EQ(ComicArchive::entries(path).size(), 7u);

    // The same comic as 7z; folders in the names sort by value too.
    const auto sevenZip = folder.archive("c.cb7", "7zip", {{"Chapter 10/001.png", "x"}, {"Chapter 2/001.png", "x"}});
    // Compared as text, "Chapter 10" would come before "Chapter 2". The members hold just "x", so
    // pages are listed by name without being decoded.
    EXPECT_EQ(ComicArchive::pageEntries(sevenZip), (std::vector<std::string>{"Chapter 2/001.png", "Chapter 10/001.png"}));

    // Page recognition is off unless a test turns it on, so the text is the metadata alone and
    // there are no page marks.
    const auto outcome = TextExtractor::extractDetailed(path);
    ASSERT_EQ(outcome.kind, Kind::text);
    EXPECT_EQ(outcome.text, "Title: The Title\nWriter: Ann Author and the Long Line of Co-Authors");
    EXPECT_TRUE(outcome.pages.empty());
}

TEST(ComicArchive, PageOcrFollowsTheMetadata) {
    TempFolder folder;
    const auto path = folder.zip("c.cbz", comicMembers());
    // This switch is static and outlives the test. It is turned off again before the first ASSERT,
    // because a failing ASSERT returns at once and would leave it on for later tests.
    TextExtractor::setComicPageOCR(true);
    const auto outcome = TextExtractor::extractDetailed(path);
    TextExtractor::setComicPageOCR(false);
    ASSERT_EQ(outcome.kind, Kind::text);
    const std::string metadata = "Title: The Title\nWriter: Ann Author and the Long Line of Co-Authors";
    ASSERT_TRUE(outcome.text.starts_with(metadata + "\n\n")) << outcome.text;
    ASSERT_EQ(outcome.pages.size(), 3u);
    // The metadata is 67 ASCII characters, and the two newlines after it put the first page's mark
    // at 69.
    EXPECT_EQ(outcome.pages[0], (Mark{static_cast<std::int64_t>(metadata.size()) + 2, 0}));
    EXPECT_EQ(outcome.pages[2].locator, 2);
    // The archive stores THIRD before FIRST, so this order shows that recognition follows the
    // reading order and not the stored one.
    const std::size_t first = outcome.text.find("FIRST"), third = outcome.text.find("THIRD");
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(third, std::string::npos);
    EXPECT_LT(first, third);
}

TEST(ComicArchive, CoverAndPreview) {
    TempFolder folder;
    const std::string tall = test::reencoded(test::picturePNG(3, 150, 300), "jpeg", 85, 10.0);  // 1500 × 3000
    // The second page has a valid PNG signature and a page's name, so it fails just when it is
    // decoded.
    const auto path = folder.zip("p.cbz", {{"1.jpg", tall},
                                           {"2.png", "\x89PNG\r\n\x1A\n corrupt"},
                                           {"3.png", test::picturePNG(4, 400, 200)}});
    // The first page is 1500 × 3000; fitting the height to 256 gives a width of 1500 × 256 / 3000
    // = 128.
    const auto cover = ComicArchive::cover(path, 256);
    ASSERT_TRUE(cover.has_value());
    EXPECT_EQ(cover->height, 256);
    EXPECT_EQ(cover->width, 128);

    const auto pdf = ComicArchive::previewPDF(path);
    ASSERT_TRUE(pdf.has_value());
    const std::unique_ptr<poppler::document> doc(poppler::document::load_from_data(
        new poppler::byte_array(pdf->begin(), pdf->end())));
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->pages(), 2);  // the corrupt page is left out
    // The pages are declared after the document, so they are destroyed before it.
    const std::unique_ptr<poppler::page> first(doc->create_page(0)), second(doc->create_page(1));
    // The sizes fit pages 1000 units high: 1500 × 1000 / 3000 = 500 for the first, and 400 × 1000
    // / 200 = 2000 for the second.
    EXPECT_NEAR(first->page_rect(poppler::media_box).width(), 500, 0.5);
    EXPECT_NEAR(first->page_rect(poppler::media_box).height(), 1000, 0.5);
    EXPECT_NEAR(second->page_rect(poppler::media_box).width(), 2000, 0.5);

    // An archive without picture pages gives no PDF at all, not an empty one.
    EXPECT_EQ(ComicArchive::previewPDF(folder.zip("none.cbz", {{"readme.txt", "x"}})), std::nullopt);
}

TEST(ComicArchive, MembersNeverLandOutsideTheFolder) {
    TempFolder folder;
    // Joined to the target folder, the first name would resolve to escaped.png beside "out", which
    // is where the test looks for it.
    const auto path = folder.zip("evil.cbz", {{"../escaped.png", "x"}, {"ok/page.png", "y"}});
    const std::string target = folder.path() + "/out";
    // Leaving out such a member does not make the extraction fail: the call still returns true and
    // the ordinary member is written.
    EXPECT_TRUE(ComicArchive::extractAll(path, target));
    EXPECT_FALSE(std::filesystem::exists(folder.path() + "/escaped.png"));
    EXPECT_TRUE(std::filesystem::exists(target + "/ok/page.png"));
}

// Euclidean distance. The loop runs over the length of a, so b must be at least as long.
float distance(const std::vector<float>& a, const std::vector<float>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return static_cast<float>(std::sqrt(sum));
}

// The limit the library's "Find Similar Images" uses.
constexpr float kSimilarLimit = 0.85f;

TEST(ImageFeatures, CopiesAreNearAndOtherPicturesFar) {
    TempFolder folder;
    const std::string original = test::picturePNG(7);
    const auto base = ImageFeatures::vector(folder.write("o.png", original));
    ASSERT_TRUE(base.has_value());
    EXPECT_EQ(base->size(), ImageFeatures::kDimension);
    // Vectors have unit length, so a distance d means a cosine of 1 − d²/2: the limit 0.85
    // corresponds to about 0.64, and 0.3 to about 0.955.
    double norm = 0;
    for (const float v : *base) norm += v * v;
    EXPECT_NEAR(norm, 1.0, 1e-4);

    // The arguments after the format are the quality and the scale, so the copies cover strong
    // compression as well as resizing.
    const std::vector<std::pair<const char*, std::string>> copies = {
        {"jpeg q90", test::reencoded(original, "jpeg", 90)},
        {"jpeg q30", test::reencoded(original, "jpeg", 30)},
        {"half size", test::reencoded(original, "png", 0, 0.5)},
        {"double size jpeg", test::reencoded(original, "jpeg", 75, 2.0)},
    };
    for (const auto& [label, bytes] : copies) {
        // Every copy gets the same .img ending, so its format has to be found from its bytes.
        const auto copy = ImageFeatures::vector(folder.write(std::string(label) + ".img", bytes));
        ASSERT_TRUE(copy.has_value()) << label;
        // The bound for copies is far below the similarity limit, which leaves a gap between
        // copies and other pictures.
        EXPECT_LT(distance(*base, *copy), 0.3f) << label;
    }
    // Seeds 20 to 29 give pictures unrelated to seed 7, and each must lie beyond the limit.
    for (int seed = 20; seed < 30; ++seed) {
        const auto other = ImageFeatures::vector(folder.write("u.png", test::picturePNG(seed)));
        ASSERT_TRUE(other.has_value());
        EXPECT_GT(distance(*base, *other), kSimilarLimit) << "seed " << seed;
    }
    EXPECT_EQ(ImageFeatures::vector(folder.write("bad.jpg", "\xFF\xD8\xFF\xE0 not really")), std::nullopt);
}

}  // namespace
}  // namespace orvane
