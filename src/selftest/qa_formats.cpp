/*
 * Fills a folder with sample documents in many formats, sizes and states of damage, then judges
 * what text extraction recorded for them. The makers return a file's contents as bytes, or nothing
 * when a library or tool fails. write() puts those bytes on disk and pairs each listed name with
 * the outcome expected of it. judgeAll() takes that list and a lookup that gives the recorded
 * state of a sample, so indexing has to happen between the two calls. judge() turns one sample and
 * its state into a report row and its failure flags.
 */
#include "selftest/qa_formats.h"

#include "base/temporary_files.h"
#include "base/text.h"
#include "selftest/self_test.h"
#include "store/file_rows.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <iconv.h>
#include <vips/vips.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>

namespace orvane::QAFormats {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMiB = 1'048'576;
// The plain-text reader reads no more than a head of this size of a file.
constexpr std::size_t kVeryLargeBytes = 5'000'000;
constexpr std::size_t kHugeLogBytes = 60 * kMiB;
constexpr std::size_t kHugeMultibyteBytes = 52 * kMiB;
constexpr std::size_t kOneLineBytes = 6 * kMiB;
constexpr std::uintmax_t kOversizedDocxBytes = 200 * kMiB;
constexpr std::uintmax_t kOversizedEpubBytes = 300 * kMiB;
// The balloon's payload: this many writes of one MiB of zeros.
constexpr int kBalloonMiB = 400;
constexpr std::size_t kRandomBytes = 4096;
// The owner and user passwords differ, and makeEncryptedPDF hands both to qpdf.
constexpr const char* kOwnerPassword = "gravel-pinch";
constexpr const char* kUserPassword = "fox-hamlets";
// Programs the makers start are given this long before they are stopped.
constexpr double kToolSeconds = 300;
constexpr const char* kFont = "DejaVu Sans";

using Bytes = std::optional<std::string>;

// Cairo's write callback: the closure is the std::string that collects the output. It appends, so
// the string must start empty, and it must outlive the surface, because a PDF surface may still
// write while it is finished or destroyed.
cairo_status_t appendTo(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Owns one cairo surface and its drawing context.
struct Canvas {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    // Takes ownership of the surface. Cairo returns an object in an error state rather than null
    // when creation fails, so cairo_create and the destructor work on a failed surface too, and
    // ok() tells the difference.
    explicit Canvas(cairo_surface_t* s) : surface(s), cr(cairo_create(s)) {}
    ~Canvas() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // A copy would release the same surface and context a second time.
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    // Cairo errors stick to the object they occur on, so one check after a run of drawing calls
    // reports a failure in any of them.
    bool ok() const {
        return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS && cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    }
};

// Draws `text` in the box, wrapped at spaces to its width, one line after
// another from the top; explicit line feeds start a new line.
void drawWrapped(cairo_t* cr, const std::string& text, double x, double y, double width, double height,
                 double size, bool bold) {
    cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_set_source_rgb(cr, 0, 0, 0);
    const double lineHeight = size * 1.25;
    // Text is placed by its baseline, so the first line sits one font size below the top. In the
    // text PDF (y 48, height 696, size 14) baselines run 62, 79.5 and so on up to 727; the next,
    // 744.5, passes the limit of 744, which leaves room for 39 lines.
    double baseline = y + size;
    auto show = [&](const std::string& line) {
        // Lines past the bottom of the box are dropped without an error, so a long text is cut off
        // and the caller isn't told.
        if (baseline <= y + height) {
            cairo_move_to(cr, x, baseline);
            cairo_show_text(cr, line.c_str());
        }
        baseline += lineHeight;
    };
    std::istringstream paragraphs(text);
    std::string paragraph;
    while (std::getline(paragraphs, paragraph)) {
        // Reading word by word drops indentation and turns runs of spaces into one.
        std::istringstream words(paragraph);
        std::string word, line;
        while (words >> word) {
            const std::string candidate = line.empty() ? word : line + " " + word;
            cairo_text_extents_t extents;
            cairo_text_extents(cr, candidate.c_str(), &extents);
            // The test for an empty line lets a word wider than the box stand on a line of its
            // own. Without it, such a word would first push out a blank line.
            if (!line.empty() && extents.x_advance > width) {
                show(line);
                line = word;
            } else {
                line = candidate;
            }
        }
        // Shows the words still waiting. An empty paragraph arrives here with an empty line, which
        // draws nothing but moves the baseline down, so blank lines keep their height.
        show(line);
    }
}

Bytes png(cairo_surface_t* surface) {
    std::string out;
    if (cairo_surface_write_to_png_stream(surface, appendTo, &out) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    return out;
}

enum class ImageType { png, jpeg };

// Both types start as PNG; for JPEG, libvips decodes those bytes and saves them again.
Bytes encoded(cairo_surface_t* surface, ImageType type) {
    auto pngBytes = png(surface);
    if (!pngBytes || type == ImageType::png) return pngBytes;
    // libvips doesn't copy the buffer and may decode it only when saving, so pngBytes has to stay
    // alive and unchanged until the image is released.
    VipsImage* image = vips_image_new_from_buffer(pngBytes->data(), pngBytes->size(), "", nullptr);
    if (!image) return std::nullopt;
    void* buffer = nullptr;
    std::size_t length = 0;
    const int failed = vips_jpegsave_buffer(image, &buffer, &length, nullptr);
    // Released before the result is tested, so that the failure path frees it too.
    g_object_unref(image);
    if (failed) return std::nullopt;
    // The buffer was allocated by GLib, so it is copied into the string and then given back with
    // g_free, not free or delete.
    std::string out(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return out;
}

Bytes makeTextPDF(const std::string& text) {
    // PDF surfaces measure in points of 1/72 inch: 612 by 792 is a page of 8.5 by 11 inches.
    constexpr double kWidth = 612, kHeight = 792, kInset = 48;
    // Declared outside the block so that the canvas, which writes into it, is gone before the
    // string is returned.
    std::string out;
    {
        Canvas pdf(cairo_pdf_surface_create_for_stream(appendTo, &out, kWidth, kHeight));
        if (!pdf.ok()) return std::nullopt;
        drawWrapped(pdf.cr, text, kInset, kInset, kWidth - 2 * kInset, kHeight - 2 * kInset, 14, false);
        cairo_show_page(pdf.cr);
        // Finishing writes the closing parts of the PDF into `out`. The check comes afterwards so
        // that it covers these writes as well.
        cairo_surface_finish(pdf.surface);
        if (!pdf.ok()) return std::nullopt;
    }
    return out;
}

Bytes makeTextImage(const std::string& text, ImageType type) {
    Canvas canvas(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1000, 700));
    if (!canvas.ok()) return std::nullopt;
    // A new image surface starts as zeros, which is black in RGB24, and drawWrapped draws in
    // black; without this white ground the text would be invisible.
    cairo_set_source_rgb(canvas.cr, 1, 1, 1);
    cairo_paint(canvas.cr);
    drawWrapped(canvas.cr, text, 40, 40, 920, 620, 34, true);
    cairo_surface_flush(canvas.surface);
    return encoded(canvas.surface, type);
}

// A page that carries the text only as pixels: no text layer.
Bytes makeScannedPDF(const std::string& text) {
    const auto picture = makeTextImage(text, ImageType::png);
    if (!picture) return std::nullopt;
    // A read position over the PNG bytes. It only points at `picture`, which must therefore
    // outlive the reading.
    struct Reader {
        const std::string* bytes;
        std::size_t at = 0;
    } reader{&*picture};
    cairo_surface_t* image = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) {
            auto* r = static_cast<Reader*>(closure);
            // Cairo expects exactly `length` bytes, so a shorter remainder is an error. The
            // subtraction can't wrap, as `at` moves only after this check and never passes the
            // size.
            if (r->bytes->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
            std::copy_n(r->bytes->data() + r->at, length, data);
            r->at += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reader);
    std::string out;
    {
        // The page has the measures of the picture from makeTextImage, 1000 by 700, so at one
        // pixel per unit the image covers it exactly. Change both together.
        Canvas pdf(cairo_pdf_surface_create_for_stream(appendTo, &out, 1000, 700));
        // A PNG that can't be read gives an error surface, not null, so it is found by its status
        // and still has to be destroyed below.
        const bool ok = pdf.ok() && cairo_surface_status(image) == CAIRO_STATUS_SUCCESS;
        if (ok) {
            cairo_set_source_surface(pdf.cr, image, 0, 0);
            cairo_paint(pdf.cr);
            cairo_show_page(pdf.cr);
            cairo_surface_finish(pdf.surface);
        }
        cairo_surface_destroy(image);
        if (!ok || !pdf.ok()) return std::nullopt;
    }
    return out;
}

bool writeBytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Absent only when the file can't be opened; an empty file gives an empty string.
Bytes readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return std::move(out).str();
}

// The text PDF, locked: opening it needs the user password.
Bytes makeEncryptedPDF(const std::string& text, const Tools& tools) {
    const auto plain = makeTextPDF(text);
    if (!plain) return std::nullopt;
    PrivateFolder work("orvane-qa-lock-");
    if (work.path().empty()) return std::nullopt;
    const fs::path in = fs::path(work.path()) / "open.pdf", out = fs::path(work.path()) / "locked.pdf";
    if (!writeBytes(in, *plain)) return std::nullopt;
    // qpdf takes the user password first, then the owner password and the key length in bits. The
    // "--" ends the encryption options, and the input and output files follow.
    const std::vector<std::string> lock = {"--encrypt", kUserPassword, kOwnerPassword, "256", "--", in.string(),
                                           out.string()};
    if (!SelfTest::runTool(tools.qpdf, lock, kToolSeconds).succeeded())
        return std::nullopt;
    // The result is read in full before `work` goes out of scope, so nothing returned depends on
    // the temporary folder.
    return readBytes(out);
}

// System teal, with nothing drawn on it.
Bytes makeBlankImage(ImageType type) {
    Canvas canvas(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 400, 300));
    if (!canvas.ok()) return std::nullopt;
    cairo_set_source_rgb(canvas.cr, 48 / 255.0, 176 / 255.0, 199 / 255.0);
    cairo_paint(canvas.cr);
    cairo_surface_flush(canvas.surface);
    return encoded(canvas.surface, type);
}

// At four bytes a pixel the canvas takes 256,000,000 bytes while it is drawn. The first baseline
// is 3700 + 300 = 4000, the middle of the image. The next would be 4375, past the box's end at
// 4300, so only one line is drawn.
Bytes makeGiantImage() {
    Canvas canvas(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 8000, 8000));
    if (!canvas.ok()) return std::nullopt;
    cairo_set_source_rgb(canvas.cr, 1, 1, 1);
    cairo_paint(canvas.cr);
    drawWrapped(canvas.cr, std::string(kMarker), 200, 3700, 7600, 600, 300, true);
    cairo_surface_flush(canvas.surface);
    return png(canvas.surface);
}

// A small ZIP file whose one member expands to 400 MiB of zeros. The payload
// is streamed to disk and never held whole.
Bytes makeBallooningEpub(const Tools& tools) {
    PrivateFolder work("orvane-qa-balloon-");
    if (work.path().empty()) return std::nullopt;
    const fs::path payload = fs::path(work.path()) / "payload.bin";
    const fs::path zip = fs::path(work.path()) / "balloon.zip";
    {
        // The inner block closes the stream, and so flushes it, before zip reads the payload.
        std::ofstream out(payload, std::ios::binary);
        if (!out) return std::nullopt;
        const std::string zeros(kMiB, '\0');
        for (int i = 0; i < kBalloonMiB; ++i) out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    // "-j" stores the member under its bare file name, without the temporary folder's path, and
    // "-q" keeps zip quiet.
    if (!SelfTest::runTool(tools.zip, {"-j", "-q", zip.string(), payload.string()}, kToolSeconds).succeeded())
        return std::nullopt;
    return readBytes(zip);
}

// `text` in another encoding by iconv; absent when a character has no place in it.
Bytes encodedAs(const std::string& text, const char* encoding) {
    iconv_t converter = iconv_open(encoding, "UTF-8");
    // iconv_open reports failure as -1 cast to the handle type, not as null.
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // iconv doesn't grow its output, so the buffer must be large enough from the start. UTF-16
    // needs at most two bytes for each byte of UTF-8, and the single-byte encodings need at most
    // one.
    std::string out(text.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* to = out.data();
    std::size_t outLeft = out.size();
    const std::size_t converted = iconv(converter, &in, &inLeft, &to, &outLeft);
    iconv_close(converter);
    if (converted == static_cast<std::size_t>(-1) || inLeft != 0) return std::nullopt;
    // Cuts off the part iconv didn't fill. "Hi" in UTF-16LE gets a buffer of 2 * 4 + 16 = 24 bytes
    // and uses 4, so 20 are left and the size becomes 4.
    out.resize(out.size() - outLeft);
    return out;
}

// Adds whole pieces only, so no character is cut and the result may run past `bytes` by less than
// one piece: a head of 3 with pieces of 4 and a target of 10 gives 11. A head already that long
// comes back unchanged. `piece` must not be empty, or the loop would never end.
std::string repeatedUntil(std::string head, std::string_view piece, std::size_t bytes) {
    head.reserve(bytes + piece.size());
    while (head.size() < bytes) head.append(piece);
    return head;
}

std::string rtfDocument(const std::string& text) {
    std::string body;
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = 0;
        const std::size_t next = decodeCodePoint(text, at, c);
        // These three characters are RTF's own syntax and would open a group or a control word if
        // left bare.
        if (c == U'\\' || c == U'{' || c == U'}') {
            body += '\\';
            body += static_cast<char>(c);
        } else if (c == U'\n') {
            body += "\\par\n";
        } else if (c < 0x80) {
            body += static_cast<char>(c);
        } else if (c <= 0xFFFF) {
            body += "\\u" + std::to_string(static_cast<std::int16_t>(c)) + "?";
        } else {
            const char32_t v = c - 0x10000;
            body += "\\u" + std::to_string(static_cast<std::int16_t>(0xD800 + (v >> 10))) + "?";
            body += "\\u" + std::to_string(static_cast<std::int16_t>(0xDC00 + (v & 0x3FF))) + "?";
        }
        at = next;
    }
    // The space after \fs24 ends that control word; without it the first characters of the body
    // could be read as part of it.
    return "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Helvetica;}}\\f0\\fs24 " + body + "}";
}

// The contents differ from run to run, so no fixed outcome can be expected of the sample made from
// them.
std::string randomBytes(std::size_t count) {
    std::random_device device;
    std::string out(count, '\0');
    for (char& byte : out) byte = static_cast<char>(device() & 0xFF);
    return out;
}

}  // namespace

std::optional<std::string> textPDF(const std::string& text) { return makeTextPDF(text); }

// The em dash exists in MacRoman but not in ISO-8859-1, so this text can't be turned into the
// latter.
std::string sampleText() {
    return "# Torture sample\n\n" + std::string(kMarker) +
           " — this document exists to prove the text survived extraction.\n"
           "It talks about a reletting fee, a deposit held in escrow, and thirty days'\n"
           "notice, so that it also has something a semantic search could match on.";
}

// Deletes everything in `root` first, and later a sibling folder beside it, so `root` must be a
// folder used for nothing else. `error` reports only a failure to create `root`, and the list is
// then empty.
std::vector<Sample> write(const fs::path& root, std::error_code& error, const Tools& tools) {
    std::error_code ignored;
    fs::remove_all(root, ignored);
    fs::create_directories(root, error);
    if (error) return {};
    const std::string T = sampleText();
    const std::string M(kMarker);
    std::vector<Sample> samples;

    auto file = [&](std::string name, Expectation expect, std::string note, std::string_view bytes) {
        // The path is built from `name` before the next line moves it away; the two lines can't be
        // swapped.
        writeBytes(root / name, bytes);
        samples.push_back({std::move(name), expect, std::move(note)});
    };
    // A sample that couldn't be made is neither written nor listed, so judgeAll doesn't count or
    // judge it.
    auto made = [&](std::string name, Expectation expect, std::string note, const Bytes& bytes) {
        if (bytes) file(std::move(name), expect, std::move(note), *bytes);
    };
    using enum Expectation;

    file("plain-utf8.txt", text, "ordinary UTF-8", T);
    // UTF-16LE names its byte order, so iconv writes no byte order mark, and FF FE is put in front
    // here.
    if (auto utf16 = encodedAs(T, "UTF-16LE")) made("plain-utf16.txt", text, "UTF-16 with BOM", "\xFF\xFE" + *utf16);
    made("plain-latin1.txt", text, "ISO-8859-1, non-ASCII bytes",
         encodedAs(M + " - deposit held in escrow. Cafe, naive, 42 pounds.", "ISO-8859-1"));
    made("plain-macroman.txt", text, "MacRoman, a legacy Mac encoding", encodedAs(T, "MACINTOSH"));
    file("notes.md", text, "Markdown", T);
    file("page.html", text, "HTML with tags to strip", "<html><body><h1>" + M + "</h1><p>" + T + "</p></body></html>");
    file("table.csv", text, "CSV", "id,subject,note\n1,lease," + M + "\n2,deposit,escrow\n");
    file("payload.json", text, "JSON", "{\"marker\":\"" + M + "\",\"about\":\"deposit and notice\"}");
    file("document.rtf", text, "RTF", rtfDocument(T));
    made("typed.pdf", text, "PDF with a real text layer", makeTextPDF(T));
    // eitherHonest accepts text or a stated reason; having neither, or not being indexed at all,
    // still fails.
    made("scanned.pdf", eitherHonest, "PDF that is an image of text (OCR path)", makeScannedPDF(T));
    made("locked.pdf", reasonGiven, "password-protected PDF", makeEncryptedPDF(T, tools));
    made("sign-with-text.png", eitherHonest, "PNG containing rendered text (OCR)", makeTextImage(T, ImageType::png));
    made("blank.jpg", reasonGiven, "JPEG with no text in it at all", makeBlankImage(ImageType::jpeg));
    file("empty.txt", reasonGiven, "zero bytes", "");
    file("empty.pdf", reasonGiven, "zero-byte PDF", "");
    file("truncated.pdf", reasonGiven, "PDF header then nothing — a half-copied file",
         "%PDF-1.4\n1 0 obj\n<< /Type /Catalog");
    file("actually-text.pdf", eitherHonest, "text file wearing a .pdf extension", T);
    made("actually-png.txt", eitherHonest, "PNG wearing a .txt extension", makeBlankImage(ImageType::png));
    file("no-extension", eitherHonest, "no extension at all", T);
    file("binary.bin", eitherHonest, "random bytes", randomBytes(kRandomBytes));
    file("very-large.txt", text, "5 MB of text",
         repeatedUntil(M + "\n", "The deposit is held in escrow and returned within thirty days of move-out.\n",
                       kVeryLargeBytes));
    file("one-byte.txt", eitherHonest, "a single character", "x");
    // The marker stands in the first line, so a reader that takes only the head of the file still
    // meets it.
    file("huge.log", text, "60 MB log — head-read past the plain-text byte cap",
         repeatedUntil(M + " — the head of a sixty-megabyte log.\n",
                       "2026-07-25 12:00:00 service heartbeat ok, nothing to report here\n", kHugeLogBytes));
    // The piece mixes characters of one, two and three bytes, so a cut at a fixed byte count can
    // fall inside one.
    file("huge-multibyte.txt", text, "52 MB dense multibyte UTF-8 — head cut lands mid-character",
         repeatedUntil(M + " — début of a multibyte file, naïve café résumé.\n",
                       "éàüöñ çœß 東京 München résumé naïveté — ", kHugeMultibyteBytes));
    // The repeated piece has no space or line feed, so after the marker there is no natural place
    // to split.
    file("one-line.txt", text, "6 MB single line — chunker hard-split",
         repeatedUntil(M + " ", "wordswithoutanyboundary", kOneLineBytes));
    // Zeros far over the readers' gates; made by extending empty files, so
    // that they cost the disk nothing and memory nothing.
    auto zeros = [&](std::string name, std::string note, std::uintmax_t bytes) {
        // resize_file works only on a file that exists, so an empty one is written first.
        writeBytes(root / name, "");
        std::error_code sized;
        fs::resize_file(root / name, bytes, sized);
        samples.push_back({std::move(name), reasonGiven, std::move(note)});
    };
    zeros("oversized.docx", "200 MB .docx — over the rich-text byte gate", kOversizedDocxBytes);
    zeros("oversized.epub", "300 MB .epub — over the archive byte gate", kOversizedEpubBytes);
    made("balloon.epub", reasonGiven, "zip-of-zeros wearing .epub — expands ~400 MB", makeBallooningEpub(tools));
    made("giant.png", eitherHonest, "8000×8000 PNG — downsampled decode path", makeGiantImage());
    file("emoji 🐝 name.txt", text, "emoji in the filename", T);
    file("عربية-اسم.txt", text, "right-to-left filename", T);
    file("spaces  and  'quotes' & symbols #1.txt", text, "spaces, quotes and shell metacharacters", T);
    // The literal spells é as e followed by the combining accent U+0301; toNFC joins the two into
    // the single character U+00E9.
    file(toNFC("cafe\xCC\x81-nfc.txt"), text, "accented name, precomposed", T);

    // Links, each to an absolute path; a failure to make one keeps its sample.
    auto link = [&](const fs::path& target, const std::string& name) {
        std::error_code linked;
        if (fs::is_directory(target, linked)) fs::create_directory_symlink(target, root / name, linked);
        else fs::create_symlink(target, root / name, linked);
    };
    link(root / "plain-utf8.txt", "link-to-inside.txt");
    samples.push_back({"link-to-inside.txt", notIndexed, "link to a file already indexed — deduped onto its target"});
    // It lies beside `root`, not in it, so a walk of `root` reaches these files only by following
    // links.
    const fs::path outside = root.parent_path() / "orvane-qa-formats-outside";
    fs::remove_all(outside, ignored);
    fs::create_directories(outside / "nested", ignored);
    writeBytes(outside / "via-file-link.md", T);
    writeBytes(outside / "nested" / "via-folder-link.md", T);
    link(outside / "via-file-link.md", "link-to-outside.md");
    link(outside, "linked-folder");
    // Listed under the real file's name, not the link's, so the lookup must find the state by the
    // target. This file can be reached two ways: through its own link and through linked-folder.
    samples.push_back({"via-file-link.md", text, "reachable only through a symlink to a file outside"});
    samples.push_back({"via-folder-link.md", text, "reachable only through a symlink to a folder outside"});
    // Makes a cycle: following it leads back to `root`. It has no sample of its own, so no row
    // reports on it.
    link(root, "link-to-self");
    {
        std::error_code linked;
        fs::create_symlink(root / "no-such-file", root / "dangling.md", linked);
    }
    samples.push_back({"dangling.md", notIndexed, "broken symlink — nothing to index"});
    return samples;
}

// ---- Judging ----

namespace {

// Pads by graphemeCount, not by bytes: kNone takes three bytes but fills one column. Text as wide
// as the column or wider is returned whole, which pushes the later columns to the right.
std::string padded(std::string_view text, int width) {
    std::string out(text);
    for (auto n = static_cast<int>(graphemeCount(text)); n < width; ++n) out += ' ';
    return out;
}

constexpr std::string_view kNone = "—";

}  // namespace

std::string row(std::string_view name, std::string_view text, std::string_view reason, std::string_view verdict) {
    return padded(name, kNameWidth) + " " + padded(text, kTextWidth) + " " + padded(reason, kReasonWidth) + " " +
           std::string(verdict);
}

// No state means that the file wasn't indexed. The tests run in a fixed order, each relying on the
// cases the earlier ones have returned for.
Verdict judge(const Sample& sample, const std::optional<ExtractionState>& state) {
    using enum Expectation;
    auto verdict = [&](std::string_view text, std::string_view reason, const std::string& words, bool failure,
                       bool silent = false) {
        return Verdict{row(sample.name, text, reason, words), failure, silent};
    };
    if (!state) {
        if (sample.expect == notIndexed) return verdict(kNone, kNone, "not indexed, as expected — " + sample.note, false);
        return verdict(kNone, kNone, "NOT INDEXED — " + sample.note, true);
    }
    if (sample.expect == notIndexed) return verdict("?", kNone, "expected to be left alone but was indexed", true);

    const bool hasText = state->contentLength > 0;
    // An empty reason counts as none, so a skip recorded without words is still reported as
    // silent.
    const std::optional<std::string> reason =
        state->skipReason && !state->skipReason->empty() ? state->skipReason : std::nullopt;
    const std::string length = std::to_string(state->contentLength);
    const std::string reasonCell = reason ? *reason : std::string(kNone);
    // Tested before the expectation is looked at, so an indexed file with neither text nor reason
    // fails whatever was expected of it. Only this case sets the silent flag.
    if (!hasText && !reason)
        return verdict(kNone, kNone, "SILENTLY EMPTY — no text, no reason (" + sample.note + ")", true, true);
    // Text decides even when a reason was recorded as well; the reason then only appears in its
    // column.
    if (hasText) {
        if (sample.expect == reasonGiven) return verdict(length, reasonCell, "expected a skip, got " + length + " chars", true);
        return verdict(length, reasonCell, "text (" + length + " chars)", false);
    }
    // With no text and the silent case gone, `reason` is certain to be set here.
    if (sample.expect == text) return verdict(kNone, *reason, "expected text, got a skip (" + *reason + ")", true);
    return verdict(kNone, *reason, "skipped: " + *reason, false);
}

Judgement judgeAll(std::vector<Sample> samples, const Lookup& lookup) {
    // Sorts indexes instead of the samples. Names compare byte by byte, so capitals come before
    // small letters and non-ASCII names come last; equal names keep the order of the list.
    std::vector<std::size_t> order(samples.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return samples[a].name < samples[b].name; });
    Judgement judgement;
    std::string& out = judgement.report;
    out = std::string(kRunTitle) + std::to_string(samples.size()) + " files\n\n" +
          row("FILE", "TEXT", "REASON", "VERDICT");
    for (const std::size_t i : order) {
        const Verdict v = judge(samples[i], lookup(samples[i]));
        out += "\n" + v.row;
        // The flags add 0 or 1. A silent file raises both totals, so one silent file and one
        // unexpected skip give 2 failures and 1 silently empty.
        judgement.failures += v.failure;
        judgement.silentlyEmpty += v.silentlyEmpty;
    }
    out += "\n\n" + std::to_string(judgement.failures) + " failure(s); " + std::to_string(judgement.silentlyEmpty) +
           " file(s) silently empty";
    return judgement;
}

}  // namespace orvane::QAFormats
