#pragma once
// Speech to text on this machine. A `SpeechRecognizer` knows which locales it
// can transcribe (those whose models are installed) and starts one session per
// recording; the session takes 16 kHz mono samples in order, finds where
// utterances begin and end, and gives the final text of each.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvane {

inline constexpr int kSpeechSampleRate = 16000;

struct RecognizedUtterance {
    std::string text;    // the final hypothesis, words separated by single spaces
    double seconds = 0;  // where its first word starts in the recording
};

class SpeechRecognizer {
public:
    class Session {
    public:
        virtual ~Session() = default;
        // The next samples of the recording, 16 kHz mono.
        virtual void accept(const std::int16_t* samples, std::size_t count) = 0;
        // Ends the recording; the utterances heard, in order (none for silence).
        virtual std::vector<RecognizedUtterance> finish() = 0;
    };

    virtual ~SpeechRecognizer() = default;
    // BCP-47 identifiers ("en-US") in the recognizer's own order; empty when
    // nothing can be transcribed here.
    virtual std::vector<std::string> supportedLocales() const = 0;
    // A session for `locale`; null when its model cannot be loaded, with the
    // reason in `error` (a sentence for the user).
    virtual std::unique_ptr<Session> start(const std::string& locale, std::string& error) = 0;
};

// Where Debian's speech model packages install their models: one folder per
// locale ("en-us"), holding the acoustic model folder, language model and dictionary.
inline constexpr const char* kSpeechModelRoot = "/usr/share/pocketsphinx/model";

// The recognizer over the installed pocketsphinx models under `modelRoot`.
std::shared_ptr<SpeechRecognizer> makeSystemSpeechRecognizer(std::string modelRoot = kSpeechModelRoot);

}  // namespace orvane
