#include "extract/speech_recognizer.h"

#include <err.h>
#include <pocketsphinx.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

namespace orvane {
namespace {

namespace fs = std::filesystem;

// The decoder's features advance 10 ms at a time.
constexpr double kFramesPerSecond = 100;
// A stretch of speech with no pause is cut into utterances of at most this
// length: the decoder's search state grows with the utterance, and a lecture
// without breaths must not grow it without bound.
constexpr std::size_t kMaxUtteranceSamples = 60 * static_cast<std::size_t>(kSpeechSampleRate);
// A pause ends an utterance only once it is at least this long: the language
// model reads words across a short pause better than two fragments apart.
constexpr std::size_t kMinUtteranceSamples = 15 * static_cast<std::size_t>(kSpeechSampleRate);

struct ModelFiles {
    std::string locale;     // "en-US"
    std::string acoustic;   // folder
    std::string language;   // n-gram model
    std::string dictionary;
};

// "en-us" → "en-US": the language lower case, a two-letter region upper case.
std::string localeFromFolder(const std::string& name) {
    std::string locale = name;
    const auto dash = locale.find_first_of("-_");
    for (std::size_t i = 0; i < locale.size(); ++i) {
        const auto c = static_cast<unsigned char>(locale[i]);
        if (i == dash) locale[i] = '-';
        else if (dash != std::string::npos && i > dash) locale[i] = static_cast<char>(std::toupper(c));
        else locale[i] = static_cast<char>(std::tolower(c));
    }
    return locale;
}

bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// A locale's folder holds "<name>/" (the acoustic model), "<name>.lm.bin" and a
// pronunciation dictionary ("cmudict-<name>.dict" in Debian's packages).
std::optional<ModelFiles> modelIn(const fs::path& folder) {
    const std::string name = folder.filename().string();
    const fs::path acoustic = folder / name;
    if (!present(acoustic / "mdef") || !present(acoustic / "means")) return std::nullopt;
    fs::path language = folder / (name + ".lm.bin");
    if (!present(language)) language = folder / (name + ".lm");
    if (!present(language)) return std::nullopt;
    fs::path dictionary = folder / ("cmudict-" + name + ".dict");
    if (!present(dictionary)) dictionary = folder / (name + ".dict");
    if (!present(dictionary)) return std::nullopt;
    return ModelFiles{localeFromFolder(name), acoustic.string(), language.string(), dictionary.string()};
}

std::vector<ModelFiles> installedModels(const std::string& root) {
    std::vector<ModelFiles> models;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_directory(ec)) continue;
        if (auto model = modelIn(it->path())) models.push_back(std::move(*model));
    }
    std::sort(models.begin(), models.end(),
              [](const ModelFiles& a, const ModelFiles& b) { return a.locale < b.locale; });
    return models;
}

bool isFiller(const char* word) {
    // Silence, sentence edges and noise models are not words.
    return !word || word[0] == '<' || word[0] == '[' || word[0] == '(' || word[0] == '\0';
}

class PocketSphinxSession final : public SpeechRecognizer::Session {
public:
    explicit PocketSphinxSession(ps_decoder_t* decoder) : decoder_(decoder) { begin(); }
    ~PocketSphinxSession() override { ps_free(decoder_); }

    void accept(const std::int16_t* samples, std::size_t count) override {
        // Small steps, so that the end of an utterance is seen near where it falls.
        constexpr std::size_t kStep = 1600;
        while (count > 0) {
            const std::size_t n = std::min(count, kStep);
            ps_process_raw(decoder_, samples, n, FALSE, FALSE);
            samples += n;
            count -= n;
            consumed_ += n;
            const bool speaking = ps_get_in_speech(decoder_) != 0;
            if (speaking) heardSpeech_ = true;
            const std::size_t length = consumed_ - utteranceStart_;
            if (heardSpeech_ && ((!speaking && length >= kMinUtteranceSamples) || length >= kMaxUtteranceSamples)) {
                end();
                begin();
            }
        }
    }

    std::vector<RecognizedUtterance> finish() override {
        end();
        return std::move(utterances_);
    }

private:
    void begin() {
        ps_start_utt(decoder_);
        utteranceStart_ = consumed_;
        heardSpeech_ = false;
    }

    void end() {
        ps_end_utt(decoder_);
        const char* hypothesis = ps_get_hyp(decoder_, nullptr);
        if (!hypothesis || !*hypothesis) return;
        double firstWord = 0;
        for (ps_seg_t* seg = ps_seg_iter(decoder_); seg; seg = ps_seg_next(seg)) {
            if (isFiller(ps_seg_word(seg))) continue;
            int startFrame = 0, endFrame = 0;
            ps_seg_frames(seg, &startFrame, &endFrame);
            firstWord = startFrame / kFramesPerSecond;
            ps_seg_free(seg);
            break;
        }
        utterances_.push_back(
            {hypothesis, static_cast<double>(utteranceStart_) / kSpeechSampleRate + firstWord});
    }

    ps_decoder_t* decoder_;
    std::size_t consumed_ = 0;
    std::size_t utteranceStart_ = 0;
    bool heardSpeech_ = false;
    std::vector<RecognizedUtterance> utterances_;
};

class PocketSphinxRecognizer final : public SpeechRecognizer {
public:
    explicit PocketSphinxRecognizer(std::string root) : root_(std::move(root)) {}

    std::vector<std::string> supportedLocales() const override {
        std::vector<std::string> locales;
        for (const auto& model : installedModels(root_)) locales.push_back(model.locale);
        return locales;
    }

    std::unique_ptr<Session> start(const std::string& locale, std::string& error) override {
        static std::once_flag quiet;
        // The library logs every step of loading to stderr unless told not to.
        std::call_once(quiet, [] { err_set_logfp(nullptr); });
        for (const auto& model : installedModels(root_)) {
            if (model.locale != locale) continue;
            cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.acoustic.c_str(), "-lm",
                                           model.language.c_str(), "-dict", model.dictionary.c_str(), "-logfn",
                                           "/dev/null", nullptr);
            ps_decoder_t* decoder = config ? ps_init(config) : nullptr;
            if (config) cmd_ln_free_r(config);  // the decoder keeps its own reference
            if (!decoder) {
                error = "The speech model for " + locale + " could not be loaded.";
                return nullptr;
            }
            return std::make_unique<PocketSphinxSession>(decoder);
        }
        error = "No speech model for " + locale + " is installed.";
        return nullptr;
    }

private:
    std::string root_;
};

}  // namespace

std::shared_ptr<SpeechRecognizer> makeSystemSpeechRecognizer(std::string modelRoot) {
    return std::make_shared<PocketSphinxRecognizer>(std::move(modelRoot));
}

}  // namespace orvane
