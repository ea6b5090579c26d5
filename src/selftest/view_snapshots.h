#pragma once
// Pictures of the application's views, rendered off screen into PNG files for
// the verification runs that compare them with reference pictures. Every
// picture is drawn in the dark appearance, whatever the desktop's, and every
// write prints one line on standard output: the label and the path, or why
// the picture could not be made.

#include <string>
#include <string_view>

class QWidget;

namespace orvane {

class KeyValueStore;
struct OrganizeSession;
enum class LibraryDisplayMode;

// Renders `view` at `scale` device pixels per point and writes it as a PNG
// file, atomically. Prints "<label> PNG: <path>", or "<label> PNG: FAILED to
// render <path>" / "<label> PNG: FAILED to write <path>: <reason>".
bool writePNG(QWidget& view, double scale, const std::string& path, const std::string& label);

namespace ViewSnapshots {

// The answer the markdown picture shows: a heading, bold and italic text, a
// numbered and a bulleted list and inline code.
extern const char* const kAnswerMarkdownSample;

// The sample answer as the answer view draws it, 420 points wide, at scale 2 ("MARKDOWN").
bool writeAnswerMarkdown(const std::string& path);
// The "Reading your files…" row of a question being answered, at scale 4 ("THINKING").
bool writeThinking(const std::string& path);
// A session's proposal rows, 620 points wide on the surface colour, at scale 2 ("ORGANIZE").
bool writeOrganizeRows(const OrganizeSession& session, const std::string& path);
// The view-options popover in each display mode, at scale 2 ("VIEWOPTIONS"),
// to viewOptionsPath(pattern, mode), in the order icons, details, columns, gallery.
void writeViewOptions(const std::string& pattern, KeyValueStore& settings);
// `pattern` with every ".png" replaced by "-<mode>.png".
std::string viewOptionsPath(std::string_view pattern, LibraryDisplayMode mode);

}  // namespace ViewSnapshots
}  // namespace orvane
