/*
 * Checks text recognition on video frames at three levels: the word comparison that decides
 * whether a frame repeats the last kept one, the OCR engine on single images, and whole videos
 * through VideoFrameOcr::ocrFrames. The video tests expect the kept slide texts joined by
 * newlines, with time marks that pair an offset in that text with the second of the frame. Input
 * without readable text gives an empty string there and std::nullopt from the OCR calls.
 */
#include "extract/video_frame_ocr.h"

#include "base/text.h"
#include "extract/media_fixtures.h"
#include "extract/ocr.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace orvane;

namespace {

namespace fs = std::filesystem;

// The words are distinct, so the set size equals `count`; a given replacement takes the last
// place: words(3, "x") is "word0 word1 x".
std::string words(int count, const std::string& replaceLastWith = {}) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i) text += ' ';
        text += (i == count - 1 && !replaceLastWith.empty()) ? replaceLastWith : "word" + std::to_string(i);
    }
    return text;
}

struct DuplicateCase {
    const char* name;
    std::string text, last;
    bool duplicate;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DuplicateCase; failures then show the case name.
void PrintTo(const DuplicateCase& c, std::ostream* out) { *out << c.name; }

class NearDuplicate : public ::testing::TestWithParam<DuplicateCase> {};

TEST_P(NearDuplicate, ComparesWordSets) {
    EXPECT_EQ(VideoFrameOcr::isNearDuplicate(GetParam().text, GetParam().last), GetParam().duplicate);
}

// With 20 words, 19 are shared and the texts count as duplicates; with 9, 8 are shared and they do
// not. As a share of one text, that puts the cut-off between 8/9 = 0.889 and 19/20 = 0.95.
INSTANTIATE_TEST_SUITE_P(
    Cases, NearDuplicate,
    ::testing::Values(DuplicateCase{"nothingRetainedYet", "slide", "", false},
                      DuplicateCase{"oneWordInTwentyDiffers", words(20, "other"), words(20), true},
                      DuplicateCase{"oneWordInNineDiffers", words(9, "other"), words(9), false},
                      DuplicateCase{"caseSpacingAndLineBreaks", "Quarterly  REVENUE\ngrew", "quarterly revenue grew",
                                    true},
                      DuplicateCase{"repeatedWordsCountOnce", "grew grew revenue", "revenue grew", true},
                      DuplicateCase{"punctuationIsPartOfTheWord", "revenue, grew", "revenue grew", false},
                      DuplicateCase{"whiteSpaceOnly", "  \n ", "revenue", false}));

TEST(MediaText, CombinedJoinsTrimmedPartsAndCaps) {
    // The extra parentheses keep the commas inside the braces from splitting the macro arguments.
    EXPECT_EQ((MediaText{"", "  slide text \n"}.combined()), "slide text");
    EXPECT_EQ((MediaText{" \n", ""}.combined()), "");
    EXPECT_EQ((MediaText{" hello ", "slide"}.combined()), "hello\n\nslide");

    // "é" as e + combining accent: two bytes more per character, one character.
    std::string longText;
    for (int i = 0; i < 1'200'000; ++i) longText += "e\xCC\x81";
    // Each copy has 1,200,000 characters, so with the two-character separator the join would reach
    // 2,400,002 without the cap. The first copy has to survive whole, so the limit must lie
    // between those two numbers.
    const std::string combined = MediaText{longText, longText}.combined();
    EXPECT_EQ(graphemeCount(combined), kMediaTextLimit);
    EXPECT_TRUE(combined.starts_with(longText));
}

TEST(Ocr, ReadsTheWordsOfAnImageAndRefusesGarbage) {
    ORVANE_REQUIRE_MEDIA_FIXTURES();
    const auto installed = Ocr::installedLanguages();
    EXPECT_NE(std::find(installed.begin(), installed.end(), "eng"), installed.end());
    Ocr ocr;
    ASSERT_TRUE(ocr.isAvailable());
    EXPECT_EQ(ocr.languages(), "eng");
    EXPECT_EQ(ocr.textOfFile(fixtures::mediaFixtures().slideA, 1920), fixtures::kSlideA);
    EXPECT_EQ(ocr.textOfEncoded("P6\n99999 99999\n255\n", 1920), std::nullopt);  // over the pixel cap
    EXPECT_EQ(ocr.textOfEncoded(std::string(1000, '\x7f'), 1920), std::nullopt);
    EXPECT_EQ(ocr.textOfFile(fixtures::mediaFixtures().spokenWav, 1920), std::nullopt);

    // A blank grey buffer holds no text.
    std::vector<std::uint8_t> grey(200 * 100, 200);
    EXPECT_EQ(ocr.text(OcrImage{grey.data(), 200, 100, 1, 200}), std::nullopt);
    EXPECT_EQ(ocr.text(OcrImage{grey.data(), 200, 100, 1, 100}), std::nullopt);  // rows shorter than the width
}

// Slides A, B, A: each is kept, since only the last retained text is compared;
// the seek sampler reads at 1, 7 and 13 s.
TEST(VideoFrameOcr, SeekSamplerKeepsEachSlideChange) {
    ORVANE_REQUIRE_MEDIA_FIXTURES();
    const auto frames = VideoFrameOcr::ocrFrames(fixtures::mediaFixtures().slidesMp4);
    EXPECT_EQ(frames.text, std::string(fixtures::kSlideA) + "\n" + fixtures::kSlideB + "\n" + fixtures::kSlideA);
    ASSERT_EQ(frames.marks.size(), 3u);
    EXPECT_EQ(frames.marks[0], (TimeMark{0, 1}));
    // Offsets count characters, not bytes; the + 1 steps over the newline after slide A.
    EXPECT_EQ(frames.marks[1], (TimeMark{graphemeCount(fixtures::kSlideA) + 1, 7}));
    EXPECT_DOUBLE_EQ(frames.marks[2].seconds, 13);
}

// The one-run sampler of the containers that need it reads from 0 s on, and
// drops the tail frames that repeat the slide before them.
TEST(VideoFrameOcr, OneRunSamplerLeavesNoFramesBehind) {
    ORVANE_REQUIRE_MEDIA_FIXTURES();
    const fixtures::PrivateTemporaryFolder temporary;
    const auto frames = VideoFrameOcr::ocrFrames(fixtures::mediaFixtures().talkMkv);
    EXPECT_EQ(frames.text, std::string(fixtures::kSlideA) + "\n" + fixtures::kSlideB + "\n" + fixtures::kSlideA);
    ASSERT_EQ(frames.marks.size(), 3u);
    // The second slide is seen at 6 s here and at 7 s by the seek sampler, because this run starts
    // at 0 s instead of 1 s.
    EXPECT_DOUBLE_EQ(frames.marks[1].seconds, 6);
    EXPECT_TRUE(temporary.leftovers().empty());
}

TEST(VideoFrameOcr, ShortMissingAndBrokenVideosGiveNoText) {
    ORVANE_REQUIRE_MEDIA_FIXTURES();
    const auto& media = fixtures::mediaFixtures();
    EXPECT_EQ(VideoFrameOcr::ocrFrames(media.oneSecondMp4).text, "");  // no frame past the first second
    EXPECT_EQ(VideoFrameOcr::ocrFrames(media.folder + "/missing.mp4").text, "");
    EXPECT_EQ(VideoFrameOcr::ocrFrames(media.truncatedM4a).text, "");
    const auto fake = media.folder + "/fake.webm";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before ocrFrames opens it.
    std::ofstream(fake) << "not a video";
    EXPECT_EQ(VideoFrameOcr::ocrFrames(fake).text, "");
}

TEST(VideoFrameOcr, ExtensionSets) {
    EXPECT_TRUE(VideoFrameOcr::isUndecodableContainer("/a/b.MKV"));
    EXPECT_FALSE(VideoFrameOcr::isUndecodableContainer("/a/b.mp4"));
    EXPECT_TRUE(VideoFrameOcr::isVideoFile("clip.Mov"));
    EXPECT_FALSE(VideoFrameOcr::isVideoFile("song.mp3"));
    // A bare "mkv" has no dot, so it is a file name and not an extension.
    EXPECT_FALSE(VideoFrameOcr::isVideoFile("mkv"));
}

}  // namespace
