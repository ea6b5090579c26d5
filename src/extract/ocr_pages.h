#pragma once
// Text recognition of page images (scanned PDF pages, comic pages, photographs)
// through tesseract. One recogniser loads its language models once and is then
// reused for every page of a document; it is not shared between threads.
//
// Languages: English, plus the installed tesseract language packs that match the
// user's locale (LC_ALL, LC_MESSAGES, LANG), so a German user's scans are read
// with German as well.
//
// Threads: tesseract splits each page over OpenMP teams of a fixed size whose
// threads spin while they wait; beside other work that made a page twenty to
// fifty times slower. A process that recognises pages is to be started with
// kOcrProcessEnvironment (libgomp reads it only when the process starts), so
// each page runs on one core and parallelism comes from whole files.

#include <memory>
#include <optional>
#include <string>

#include "extract/bitmap.h"

namespace orvane {

inline constexpr const char* kOcrProcessEnvironment = "OMP_THREAD_LIMIT=1";

class PageRecognizer {
public:
    PageRecognizer();
    ~PageRecognizer();
    PageRecognizer(const PageRecognizer&) = delete;
    PageRecognizer& operator=(const PageRecognizer&) = delete;

    // The recognised lines in reading order joined with newlines and trimmed;
    // absent when nothing was recognised or the engine is not available.
    // `dpi` is the image's resolution when known (rendered pages), else 0.
    std::optional<std::string> recognize(const Bitmap& image, int dpi = 0);

    // The tesseract language string in use, such as "eng" or "eng+deu".
    static std::string languages();

private:
    struct Engine;
    std::unique_ptr<Engine> engine_;
    bool failed_ = false;
};

}  // namespace orvane
