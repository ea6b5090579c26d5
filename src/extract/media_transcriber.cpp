#include "extract/media_transcriber.h"

#include "base/file_name.h"
#include "base/temporary_files.h"
#include "base/text.h"
#include "extract/media_tool_runner.h"
#include "extract/speech_recognizer.h"
#include "extract/text_extractor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Decoding is paced by the recognizer. What limits a transcription is the
// extraction worker's processor budget, which counts the recognizer and the
// running ffmpeg alike; this wall-clock guard, far beyond it, only ends a
// decode, or the unpacking of a container's audio before it, that runs outside
// a worker. Either one cut off is no transcript.
constexpr double kMinimumDecodeGuardSeconds = 3000;
constexpr double kDecodeGuardPerSecondOfAudio = 50;

constexpr const char* kExtractingAudio = "Extracting audio with ffmpeg…";
constexpr const char* kReadingFrames = "Reading frames…";
constexpr const char* kUnreadable = "Can't read this file \u2014 it may be damaged.";

using SampleSink = std::function<void(const std::int16_t*, std::size_t)>;

// Turns samples of any rate and channel count into 16 kHz mono as they stream.
// Downsampling averages over the step first so that what lies above the new
// Nyquist frequency is damped rather than folded into the speech band.
class MonoResampler {
public:
    MonoResampler(int rate, const SampleSink& sink)
        : step_(static_cast<double>(rate) / kSpeechSampleRate),
          window_(std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(step_)))),
          sink_(sink) {}

    void push(float sample) {
        if (window_ > 1) {
            sum_ += sample;
            history_.push_back(sample);
            if (history_.size() > window_) {
                sum_ -= history_.front();
                history_.erase(history_.begin());
            }
            sample = static_cast<float>(sum_ / static_cast<double>(history_.size()));
        }
        // Linear interpolation between the last two (smoothed) input samples.
        while (position_ < 1.0 && havePrevious_) {
            const double value = previous_ + (sample - previous_) * position_;
            emit(value);
            position_ += step_;
        }
        if (havePrevious_) position_ -= 1.0;
        previous_ = sample;
        havePrevious_ = true;
    }

    void flush() {
        if (!out_.empty()) sink_(out_.data(), out_.size());
        out_.clear();
    }

private:
    void emit(double value) {
        const double scaled = std::clamp(value * 32767.0, -32768.0, 32767.0);
        out_.push_back(static_cast<std::int16_t>(std::lround(scaled)));
        if (out_.size() >= 4096) flush();
    }

    double step_;
    std::size_t window_;
    const SampleSink& sink_;
    std::vector<float> history_;
    double sum_ = 0;
    double position_ = 0;
    float previous_ = 0;
    bool havePrevious_ = false;
    std::vector<std::int16_t> out_;
};

std::uint32_t le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

enum class WavRead { done, notReadable };

// Streams a PCM or floating-point WAV file as 16 kHz mono. Sizes in the header
// are not trusted: a data chunk that claims more than the file holds is read
// to the end of the file. Anything else (compressed WAV, RF64) is left to ffmpeg.
WavRead readWav(const std::string& path, const SampleSink& sink) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return WavRead::notReadable;
    unsigned char header[12];
    if (std::fread(header, 1, 12, file.get()) != 12 || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "WAVE", 4) != 0) {
        return WavRead::notReadable;
    }
    int format = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0, dataBytes = 0;
    bool haveFormat = false;
    for (;;) {
        unsigned char chunk[8];
        if (std::fread(chunk, 1, 8, file.get()) != 8) return WavRead::notReadable;
        const std::uint32_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            unsigned char fmt[40] = {};
            if (size < 16) return WavRead::notReadable;
            const std::size_t keep = std::min<std::size_t>(size, sizeof fmt);
            if (std::fread(fmt, 1, keep, file.get()) != keep) return WavRead::notReadable;
            format = le16(fmt);
            channels = le16(fmt + 2);
            rate = le32(fmt + 4);
            bits = le16(fmt + 14);
            if (format == 0xFFFE && keep >= 26) format = le16(fmt + 24);  // extensible: the sub-format
            const long skip = static_cast<long>(size - keep) + static_cast<long>(size & 1);
            if (skip > 0 && std::fseek(file.get(), skip, SEEK_CUR) != 0) return WavRead::notReadable;
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            dataBytes = size;
            break;
        } else {
            const long skip = static_cast<long>(size) + static_cast<long>(size & 1);
            if (std::fseek(file.get(), skip, SEEK_CUR) != 0) return WavRead::notReadable;
        }
    }
    const bool pcm = format == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const bool floating = format == 3 && (bits == 32 || bits == 64);
    if (!haveFormat || (!pcm && !floating) || channels < 1 || channels > 32 || rate < 1000 || rate > 768000) {
        return WavRead::notReadable;
    }

    const std::size_t bytesPerSample = static_cast<std::size_t>(bits) / 8;
    const std::size_t frameBytes = bytesPerSample * static_cast<std::size_t>(channels);
    MonoResampler resampler(static_cast<int>(rate), sink);
    std::vector<unsigned char> block(frameBytes * 4096);
    // Chunks after the audio (tags, cue points) are not samples. A size of 0 is
    // what recorders that stream leave when they never came back to fill it in.
    std::size_t remaining = dataBytes == 0 ? SIZE_MAX : dataBytes;
    while (remaining > 0) {
        const std::size_t want = std::min(block.size(), remaining);
        const std::size_t got = std::fread(block.data(), 1, want, file.get());
        remaining -= got;
        const std::size_t frames = got / frameBytes;
        for (std::size_t f = 0; f < frames; ++f) {
            double mixed = 0;
            for (int c = 0; c < channels; ++c) {
                const unsigned char* p = block.data() + f * frameBytes + static_cast<std::size_t>(c) * bytesPerSample;
                double v = 0;
                if (floating && bits == 32) {
                    float x;
                    std::memcpy(&x, p, 4);
                    v = x;
                } else if (floating) {
                    double x;
                    std::memcpy(&x, p, 8);
                    v = x;
                } else if (bits == 8) {
                    v = (p[0] - 128) / 128.0;
                } else if (bits == 16) {
                    v = static_cast<std::int16_t>(le16(p)) / 32768.0;
                } else if (bits == 24) {
                    const std::int32_t x = static_cast<std::int32_t>((p[0] << 8) | (p[1] << 16) |
                                                                     (static_cast<std::uint32_t>(p[2]) << 24));
                    v = x / 2147483648.0;
                } else {
                    v = static_cast<std::int32_t>(le32(p)) / 2147483648.0;
                }
                if (!std::isfinite(v)) v = 0;
                mixed += v;
            }
            resampler.push(static_cast<float>(mixed / channels));
        }
        if (got < want) break;
    }
    resampler.flush();
    return WavRead::done;
}

struct FileRemover {
    std::string path;
    ~FileRemover() {
        std::error_code ec;
        if (!path.empty()) fs::remove(path, ec);
    }
};

struct Transcript {
    std::string text;
    std::vector<TimeMark> marks;
};

using Failure = std::pair<std::optional<MediaTranscriber::MediaError>, std::string>;

const char* sentenceFor(MediaTranscriber::MediaError error) {
    switch (error) {
        case MediaTranscriber::MediaError::noSupportedLocale:
            return "Speech transcription is unavailable: no speech model is installed.";
        case MediaTranscriber::MediaError::noAudioTrack:
            return "The file has no audio track.";
        case MediaTranscriber::MediaError::exportFailed:
            return "The audio could not be read: ffmpeg is not installed.";
        case MediaTranscriber::MediaError::ranOutOfTime:
            return "Transcribing ran out of time before the end of the recording.";
    }
    return "";
}

Failure named(MediaTranscriber::MediaError error) { return {error, sentenceFor(error)}; }

// Feeds the file's audio to `sink`; absent on success.
std::optional<Failure> streamAudio(const std::string& path, const MediaTranscriber::Progress& onProgress,
                                   const SampleSink& sink) {
    using MediaError = MediaTranscriber::MediaError;
    if (lowercasedExtension(path) == "wav" && readWav(path, sink) == WavRead::done) return std::nullopt;

    if (!ExternalTools::ffmpeg()) return named(MediaError::exportFailed);
    // A file ffmpeg cannot open as media at all (a damaged one, or another kind
    // of file under a media name) was not read: that is a failure, never a
    // recording without sound.
    const auto original = ExternalTools::probe(path);
    if (!original) return Failure{std::nullopt, kUnreadable};
    if (!original->audioCodec) return named(MediaError::noAudioTrack);
    std::size_t decoded = 0;
    const SampleSink counting = [&](const std::int16_t* samples, std::size_t count) {
        decoded += count;
        sink(samples, count);
    };

    const auto guardFor = [](const ExternalTools::Probe& media) {
        const double duration = media.duration.value_or(0);
        return std::max(kMinimumDecodeGuardSeconds,
                        std::isfinite(duration) ? kDecodeGuardPerSecondOfAudio * duration : 0.0);
    };

    FileRemover extracted;
    std::string source = path;
    if (VideoFrameOcr::isUndecodableContainer(path)) {
        if (onProgress) onProgress(kExtractingAudio);
        // Removed whatever happens, a half-written one included.
        extracted.path = temporaryFile("orvane-audio-", ".m4a");
        if (extracted.path.empty()) return Failure{std::nullopt, "Orvane could not make a temporary file to unpack the audio of this file."};
        // The file has a sound track (its probe said so): an unpacking that was
        // cut off or failed is no recording without sound.
        switch (ExternalTools::ffmpegExtractAudio(path, extracted.path, guardFor(*original))) {
        case ExternalTools::DecodeEnd::whole: break;
        case ExternalTools::DecodeEnd::cut: return named(MediaError::ranOutOfTime);
        case ExternalTools::DecodeEnd::failed:
            return Failure{std::nullopt, "ffmpeg could not unpack the audio of this file."};
        }
        source = extracted.path;
    }
    const auto probe = source == path ? original : ExternalTools::probe(source);
    if (!probe || !probe->audioCodec) return named(MediaError::noAudioTrack);
    const double guard = guardFor(*probe);
    const auto end = ExternalTools::ffmpegDecodeAudio(source, counting, guard);
    // Cut off by time, the part heard is not the recording: it is not kept as if it were.
    if (end == ExternalTools::DecodeEnd::cut) return named(MediaError::ranOutOfTime);
    // A damaged file often decodes partly before ffmpeg gives up; what was
    // heard by then is kept.
    if (end == ExternalTools::DecodeEnd::failed && decoded == 0) {
        return Failure{std::nullopt, "ffmpeg could not decode the audio of this file."};
    }
    return std::nullopt;
}

}  // namespace

MediaTranscriber::MediaTranscriber(std::shared_ptr<SpeechRecognizer> recognizer)
    : recognizer_(std::move(recognizer)) {}

MediaTranscriber::MediaTranscriber() : MediaTranscriber(makeSystemSpeechRecognizer()) {}

std::optional<std::string> MediaTranscriber::chooseLocale(const std::vector<std::string>& supported,
                                                          const std::string& current) {
    if (supported.empty()) return std::nullopt;
    for (const auto& locale : supported) {
        if (locale == current) return locale;
    }
    const auto language = [](const std::string& locale) { return locale.substr(0, locale.find('-')); };
    if (!language(current).empty()) {
        for (const auto& locale : supported) {
            if (language(locale) == language(current)) return locale;
        }
    }
    return supported.front();
}

std::string MediaTranscriber::currentLocale() {
    const char* value = nullptr;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        value = std::getenv(name);
        if (value && *value) break;
    }
    std::string locale = value ? value : "";
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale == "C" || locale == "POSIX") return {};
    std::replace(locale.begin(), locale.end(), '_', '-');
    return locale;
}

std::optional<std::string> MediaTranscriber::supportedLocale() const {
    return chooseLocale(recognizer_->supportedLocales(), currentLocale());
}

bool MediaTranscriber::isAvailable() const { return supportedLocale().has_value(); }

MediaTranscriber::Outcome MediaTranscriber::transcribe(const std::string& path, const Progress& onProgress) const {
    Outcome outcome;
    const auto locale = supportedLocale();
    if (!locale) {
        outcome.error = MediaError::noSupportedLocale;
        outcome.failure = sentenceFor(MediaError::noSupportedLocale);
        return outcome;
    }
    std::string error;
    auto session = recognizer_->start(*locale, error);
    if (!session) {
        outcome.failure = error;
        return outcome;
    }

    MediaText text;
    const auto failure = streamAudio(path, onProgress, [&](const std::int16_t* samples, std::size_t count) {
        session->accept(samples, count);
    });
    if (failure && failure->first != MediaError::noAudioTrack) {
        outcome.error = failure->first;
        outcome.failure = failure->second;
        return outcome;
    }
    if (!failure) {
        std::size_t characters = 0;
        for (const auto& utterance : session->finish()) {
            const std::string_view words = trimmedWhitespace(utterance.text);
            if (words.empty()) continue;
            if (!text.transcript.empty()) {
                text.transcript.push_back(' ');
                ++characters;
            }
            text.transcriptMarks.push_back({characters, utterance.seconds});
            text.transcript += words;
            characters += graphemeCount(words);
        }
    }

    if (VideoFrameOcr::isVideoFile(path)) {
        if (onProgress) onProgress(kReadingFrames);
        auto frames = VideoFrameOcr::ocrFrames(path);
        text.frameText = std::move(frames.text);
        text.frameMarks = std::move(frames.marks);
    }
    outcome.text = std::move(text);
    return outcome;
}

}  // namespace orvane
