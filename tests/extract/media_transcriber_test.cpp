/*
 * Tests MediaTranscriber with two kinds of recognizer. A scripted one returns fixed utterances, so
 * the joined transcript, its time marks, the status stages and the number of samples heard can be
 * checked against known values. The default one listens to the spoken fixtures, where the
 * transcript may vary and is scored by word accuracy instead. In the scripted tests the recognizer
 * is shared with the transcriber: the test sets its fields before transcribing and reads the
 * sample count afterwards. Checks on the text come after succeeded(), since a failed outcome
 * offers a sentence in its place.
 */
#include "extract/media_transcriber.h"

#include "extract/media_fixtures.h"
#include "extract/speech_recognizer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

using namespace orvane;
using MediaError = MediaTranscriber::MediaError;

namespace {

namespace fs = std::filesystem;

// Answers with fixed utterances and counts the samples it was given.
class ScriptedRecognizer final : public SpeechRecognizer {
public:
    // Public and changeable, so that a test can clear it to play a recognizer without languages.
    std::vector<std::string> locales = {"en-US"};
    std::vector<RecognizedUtterance> utterances;
    // Grows over all sessions and is never reset, so zero at the end of a test proves that no
    // audio arrived in any of them.
    std::size_t samplesHeard = 0;

    std::vector<std::string> supportedLocales() const override { return locales; }
    // Ignores both arguments and always returns a session, so a failure seen in a scripted test
    // comes from the transcriber and not from here.
    std::unique_ptr<Session> start(const std::string&, std::string&) override {
        // Holds a reference to the recognizer, which must therefore outlive the session; the tests
        // keep it alive through their own shared pointer.
        struct ScriptedSession final : Session {
            ScriptedRecognizer& owner;
            explicit ScriptedSession(ScriptedRecognizer& o) : owner(o) {}
            void accept(const std::int16_t*, std::size_t count) override { owner.samplesHeard += count; }
            // The answer doesn't depend on the audio, so a transcript shows that a session was
            // finished, not that sound was understood.
            std::vector<RecognizedUtterance> finish() override { return owner.utterances; }
        };
        return std::make_unique<ScriptedSession>(*this);
    }
};

struct LocaleCase {
    const char* name;
    std::vector<std::string> supported;
    std::string current;
    // Empty only in the case where no locale is supported.
    std::optional<std::string> chosen;
};

void PrintTo(const LocaleCase& c, std::ostream* out) { *out << c.name; }

class LocaleChoice : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleChoice, PrefersExactThenLanguageThenFirst) {
    EXPECT_EQ(MediaTranscriber::chooseLocale(GetParam().supported, GetParam().current), GetParam().chosen);
}

// With "en-GB" wanted and "de-DE", "en-US" supported, the shared language "en" wins although
// German stands first. "fr-FR" matches neither, so the first entry is taken, and an empty wish
// falls back to the first entry as well.
INSTANTIATE_TEST_SUITE_P(Cases, LocaleChoice,
                         ::testing::Values(LocaleCase{"exact", {"de-DE", "en-GB", "en-US"}, "en-US", "en-US"},
                                           LocaleCase{"sameLanguage", {"de-DE", "en-US"}, "en-GB", "en-US"},
                                           LocaleCase{"otherLanguage", {"de-DE", "en-US"}, "fr-FR", "de-DE"},
                                           LocaleCase{"noLanguage", {"en-US"}, "", "en-US"},
                                           LocaleCase{"noneSupported", {}, "en-US", std::nullopt}));

TEST(MediaTranscriber, CurrentLocaleFromTheEnvironment) {
    const char* saved = std::getenv("LC_ALL");
    // Copied because setenv may invalidate the pointer from getenv. After that, the pointer serves
    // only to tell whether the variable was set.
    const std::string keep = saved ? saved : "";
    ::setenv("LC_ALL", "en_GB.UTF-8", 1);
    // The encoding is cut off and the underscore becomes a hyphen, the form that chooseLocale
    // compares.
    EXPECT_EQ(MediaTranscriber::currentLocale(), "en-GB");
    ::setenv("LC_ALL", "C", 1);
    // "C" names no language, and the empty result makes chooseLocale take the first supported
    // locale.
    EXPECT_EQ(MediaTranscriber::currentLocale(), "");
    // A variable that was unset and one that was empty both leave an empty copy, so the pointer
    // decides between restoring and unsetting.
    if (saved) ::setenv("LC_ALL", keep.c_str(), 1);
    else ::unsetenv("LC_ALL");
}

TEST(MediaTranscriber, WithoutLocalesNothingIsRead) {
    auto recognizer = std::make_shared<ScriptedRecognizer>();
    recognizer->locales.clear();
    const MediaTranscriber transcriber(recognizer);
    EXPECT_FALSE(transcriber.isAvailable());
    // The path doesn't exist, yet the error concerns the locale, which shows that locales are
    // checked before the file is opened.
    const auto outcome = transcriber.transcribe("/nonexistent.wav");
    EXPECT_FALSE(outcome.succeeded());
    EXPECT_EQ(outcome.error, MediaError::noSupportedLocale);
    EXPECT_FALSE(outcome.failure.empty());
}

// The status stages, the joining of utterances and their time marks, and the
// extracted audio of a container that needs unpacking, removed afterwards.
TEST(MediaTranscriber, VideoInAnUnpackedContainer) {
    ORVANE_REQUIRE_MEDIA_FIXTURES();
    auto recognizer = std::make_shared<ScriptedRecognizer>();
    // Outer spaces are trimmed and the blank utterance vanishes together with its mark at 2
    // seconds. "hello there" has 11 characters and one space joins the next part, so "general"
    // starts at offset 12 and gets the mark {12, 3.25}.
    recognizer->utterances = {{" hello there ", 0.5}, {"  ", 2}, {"general kenobi", 3.25}};
    const MediaTranscriber transcriber(recognizer);
    // Must exist before transcribe() runs, so that leftovers() can tell at the end whether the
    // extracted audio was removed.
    const fixtures::PrivateTemporaryFolder temporary;
    std::vector<std::string> stages;
    const auto outcome =
        transcriber.transcribe(fixtures::mediaFixtures().talkMkv, [&](std::string_view s) { stages.emplace_back(s); });
    ASSERT_TRUE(outcome.succeeded()) << outcome.failure;
    EXPECT_EQ(stages, (std::vector<std::string>{"Extracting audio with ffmpeg…", "Reading frames…"}));
    EXPECT_EQ(outcome.text->transcript, "hello there general kenobi");
    EXPECT_EQ(outcome.text->transcriptMarks, (std::vector<TimeMark>{{0, 0.5}, {12, 3.25}}));
    EXPECT_NE(outcome.text->frameText.find(fixtures::kSlideB), std::string::npos);
    // About 6 s of 16 kHz audio reached the recognizer.
    EXPECT_NEAR(static_cast<double>(recognizer->samplesHeard) / kSpeechSampleRate, 5.9, 0.5);
    EXPECT_TRUE(temporary.leftovers().empty());
}

TEST(MediaTranscriber, FilesWithoutAudioGiveEmptyText) {
    ORVANE_REQUIRE_MEDIA_FIXTURES();
    auto recognizer = std::make_shared<ScriptedRecognizer>();
    // This text would appear in the transcript if a session were started and finished, so an empty
    // transcript shows that the recognizer was left out.
    recognizer->utterances = {{"never heard", 0}};
    const MediaTranscriber transcriber(recognizer);
    // A silent video: no transcript, still its frame text.
    const auto video = transcriber.transcribe(fixtures::mediaFixtures().slidesMp4);
    ASSERT_TRUE(video.succeeded()) << video.failure;
    EXPECT_EQ(video.text->transcript, "");
    EXPECT_NE(video.text->frameText.find(fixtures::kSlideA), std::string::npos);
    EXPECT_EQ(recognizer->samplesHeard, 0u);
}

// A file that is not media under a media name was not read: it fails with a
// sentence instead of passing for a silent recording.
TEST(MediaTranscriber, FilesThatAreNotMediaFail) {
    ORVANE_REQUIRE_MEDIA_FIXTURES();
    auto recognizer = std::make_shared<ScriptedRecognizer>();
    recognizer->utterances = {{"never heard", 0}};
    const MediaTranscriber transcriber(recognizer);
    std::string noise(64 * 1024, '\0');
    // The seed is fixed and the sequence of mt19937 is set by the C++ standard, so each run tests
    // the same bytes.
    std::mt19937 random(7);
    for (char& byte : noise) byte = static_cast<char>(random());
    const std::vector<std::pair<const char*, std::string>> fakes = {
        {"tag-only.mp3", "ID3 nothing else"}, {"noise.mp3", noise}, {"noise.mp4", noise},
        {"noise.wav", noise},                 {"noise.mkv", noise}, {"notes.mov", "Just some notes, typed.\n"},
    };
    for (const auto& [name, bytes] : fakes) {
        SCOPED_TRACE(name);
        // The fixture folder is shared with other tests, so each fake is deleted at the end of its
        // turn.
        const auto path = fixtures::mediaFixtures().folder + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        const auto outcome = transcriber.transcribe(path);
        // EXPECT rather than ASSERT, so that a failed check still reaches the removal below and
        // the remaining fakes are tried.
        EXPECT_FALSE(outcome.succeeded());
        EXPECT_FALSE(outcome.failure.empty());
        std::filesystem::remove(path);
    }
    EXPECT_EQ(recognizer->samplesHeard, 0u);
}

// Splits at whitespace only. Case and punctuation stay part of a word, so "fox" and "fox." count
// as different.
std::vector<std::string> splitWords(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Word accuracy: 1 - (substitutions + deletions + insertions) / reference words.
double wordAccuracy(const std::string& reference, const std::string& hypothesis) {
    const auto ref = splitWords(reference), hyp = splitWords(hypothesis);
    // d[i][j] is the smallest number of edits between the first i reference words and the first j
    // heard words.
    std::vector<std::vector<std::size_t>> d(ref.size() + 1, std::vector<std::size_t>(hyp.size() + 1));
    // Against nothing heard, all i words are deletions; the next loop likewise counts j
    // insertions.
    for (std::size_t i = 0; i <= ref.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= hyp.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= ref.size(); ++i) {
        for (std::size_t j = 1; j <= hyp.size(); ++j) {
            // In order: a deletion, an insertion, and a match or substitution, where the
            // comparison adds 0 for equal words and 1 for different ones.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (ref[i - 1] != hyp[j - 1])});
        }
    }
    // Two errors in ten reference words give 0.8. Many extra words can push the result below zero,
    // and the reference must hold at least one word because its length is the divisor.
    return 1.0 - static_cast<double>(d[ref.size()][hyp.size()]) / static_cast<double>(ref.size());
}

// The installed recognizer on the spoken recording, read in-process as WAV and
// through ffmpeg as AAC.
TEST(MediaTranscriber, TranscribesTheSpokenRecording) {
    ORVANE_REQUIRE_MEDIA_FIXTURES();
    const MediaTranscriber transcriber;
    ASSERT_TRUE(transcriber.isAvailable());
    for (const auto& path : {fixtures::mediaFixtures().spokenWav, fixtures::mediaFixtures().spokenM4a}) {
        std::vector<std::string> stages;
        const auto outcome = transcriber.transcribe(path, [&](std::string_view s) { stages.emplace_back(s); });
        ASSERT_TRUE(outcome.succeeded()) << outcome.failure;
        const double accuracy = wordAccuracy(fixtures::kSpokenText, outcome.text->transcript);
        std::printf("word accuracy %s: %.2f (%s)\n", fs::path(path).extension().c_str(), accuracy,
                    outcome.text->transcript.c_str());
        // Allows at most one error for every five reference words, since a real recognizer need
        // not return the exact text.
        EXPECT_GE(accuracy, 0.8) << outcome.text->transcript;
        // Neither recording may report a stage, not even the AAC one, unlike the video container
        // that announces its unpacking.
        EXPECT_TRUE(stages.empty());
        EXPECT_EQ(outcome.text->frameText, "");
        ASSERT_FALSE(outcome.text->transcriptMarks.empty());
        EXPECT_LT(outcome.text->transcriptMarks.front().seconds, 1.0);
    }
}

TEST(MediaTranscriber, SilenceAndDamageGiveNoTextAndNoCrash) {
    ORVANE_REQUIRE_MEDIA_FIXTURES();
    const MediaTranscriber transcriber;
    const auto silent = transcriber.transcribe(fixtures::mediaFixtures().silentWav);
    ASSERT_TRUE(silent.succeeded()) << silent.failure;
    // Silence is a success with empty text, unlike the files that are not media, which must fail.
    EXPECT_EQ(silent.text->combined(), "");

    // Whatever a damaged file gives, it is an outcome: text, or a sentence why not.
    const auto truncated = transcriber.transcribe(fixtures::mediaFixtures().truncatedM4a);
    EXPECT_TRUE(truncated.succeeded() || !truncated.failure.empty());

    // A WAV whose header claims more data than the file holds is read to its end.
    const auto cut = fixtures::mediaFixtures().folder + "/cut.wav";
    std::ifstream in(fixtures::mediaFixtures().spokenWav, std::ios::binary);
    // The extra parentheses around the first iterator keep this line from being parsed as a
    // function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The header is copied unchanged and still states the full length, while only half of the
    // bytes follow it.
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    const auto half = transcriber.transcribe(cut);
    ASSERT_TRUE(half.succeeded()) << half.failure;
    // A word found in the transcript proves that the samples present were really read, which
    // success alone would not.
    EXPECT_NE(half.text->transcript.find("fox"), std::string::npos) << half.text->transcript;
}

}  // namespace
