// extract_bench FOLDER: extracts every file under FOLDER on one core and prints,
// per extension, files/s and MB/s of input, with the outcomes seen, and pages/s:
// PDF and comic pages by their page marks, each image with text as one page. For
// scanned PDFs and images that column is OCR pages per second on one core.
// make_corpus.py writes a repeatable folder of text and HTML files to run it on.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "base/file_name.h"
#include "extract/chunker.h"
#include "extract/ocr.h"
#include "extract/text_extractor.h"

namespace fs = std::filesystem;
using namespace orvane;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    // OCR is measured as the extraction worker runs it: one page per core. The
    // OpenMP limit only takes effect at process start, hence the restart.
    if (!std::getenv("OMP_THREAD_LIMIT")) {
        ::putenv(const_cast<char*>(kOcrProcessEnvironment));
        ::execv("/proc/self/exe", argv);
    }
    struct Tally {
        std::size_t files = 0, bytes = 0, withText = 0, characters = 0, pieces = 0, pages = 0;
        double seconds = 0, chunkSeconds = 0;
    };
    std::map<std::string, Tally> byExtension;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(argv[1], fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec || !it->is_regular_file(ec)) continue;
        const std::string path = it->path().string();
        Tally& t = byExtension[lowercasedExtension(path)];
        t.files += 1;
        t.bytes += static_cast<std::size_t>(it->file_size(ec));
        const auto start = std::chrono::steady_clock::now();
        const auto outcome = TextExtractor::extractDetailed(path);
        const auto extracted = std::chrono::steady_clock::now();
        t.seconds += std::chrono::duration<double>(extracted - start).count();
        if (outcome.kind == TextExtractor::Outcome::Kind::text) {
            t.withText += 1;
            t.pages += outcome.pages.empty() ? 1 : outcome.pages.size();
            t.characters += outcome.text.size();
            t.pieces += Chunker::split(outcome.text, outcome.pages).size();
            t.chunkSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - extracted).count();
        }
    }
    std::printf("%-10s %8s %10s %10s %10s %8s %10s %12s\n", "extension", "files", "files/s", "MB/s", "with text",
                "pieces", "pages/s", "chunk MB/s");
    for (const auto& [ext, t] : byExtension) {
        const double s = t.seconds > 0 ? t.seconds : 1e-9;
        const double cs = t.chunkSeconds > 0 ? t.chunkSeconds : 1e-9;
        std::printf("%-10s %8zu %10.1f %10.1f %10zu %8zu %10.2f %12.1f\n", ext.empty() ? "(none)" : ext.c_str(),
                    t.files, static_cast<double>(t.files) / s, static_cast<double>(t.bytes) / 1e6 / s, t.withText,
                    t.pieces, static_cast<double>(t.pages) / s, static_cast<double>(t.characters) / 1e6 / cs);
    }
    return 0;
}
