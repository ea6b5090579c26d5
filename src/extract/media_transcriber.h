#pragma once
// MediaTranscriber: an audio or video file as indexable text, its speech
// transcribed on this machine and, for a video, the text shown on screen.
//
// Audio is read in this order, first that works: a WAV file in-process; the
// containers ffmpeg must unpack first ("mkv", "webm", "avi") through a
// temporary mono AAC file; anything else decoded by ffmpeg straight into the
// recognizer. No temporary file outlives the call.

#include "extract/video_frame_ocr.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class SpeechRecognizer;

class MediaTranscriber {
public:
    enum class MediaError {
        noSupportedLocale,  // no speech model is installed
        noAudioTrack,       // the file has no audio to read: the transcript is empty
        exportFailed,       // nothing here can decode the file's audio
        ranOutOfTime,       // the decoding was cut off before the end: what was heard is not the recording
    };

    // Either the text, or why there is none.
    struct Outcome {
        std::optional<MediaText> text;
        std::optional<MediaError> error;  // a named failure, when it is one
        std::string failure;              // a sentence for the user whenever `text` is absent

        bool succeeded() const { return text.has_value(); }
    };

    // Stage texts: "Extracting audio with ffmpeg…", "Reading frames…".
    using Progress = std::function<void(std::string_view)>;

    explicit MediaTranscriber(std::shared_ptr<SpeechRecognizer> recognizer);
    // Over the installed speech models.
    MediaTranscriber();

    // True when some locale can be transcribed here.
    bool isAvailable() const;
    // The locale to transcribe in: the current one when supported, else one of
    // its language, else the first supported; absent only when none is.
    std::optional<std::string> supportedLocale() const;

    // The transcript of the file's speech and, for a video, its frame text. A
    // file without audio gives an empty transcript, not a failure; one that
    // cannot be opened as media at all fails.
    Outcome transcribe(const std::string& path, const Progress& onProgress = {}) const;

    // The choice of `supportedLocale`, given the supported list and the current
    // locale as BCP-47 ("en-GB"; empty when it has no language).
    static std::optional<std::string> chooseLocale(const std::vector<std::string>& supported,
                                                   const std::string& current);
    // The user's locale from LC_ALL, LC_MESSAGES or LANG, as BCP-47; empty for "C" and "POSIX".
    static std::string currentLocale();

private:
    std::shared_ptr<SpeechRecognizer> recognizer_;
};

}  // namespace orvane
