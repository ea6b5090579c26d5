#pragma once
// Values of the organising operations of the library model: the alerts it asks
// the window to show, free default names, and the drag tokens our own views
// carry between each other.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct TagInfo;

// A modal question or notice; the window shows it and answers with the index
// of the button pressed (the last button when the alert is dismissed).
struct LibraryAlert {
    enum class Style { informational, warning, critical };
    Style style = Style::informational;
    std::string message;
    std::string informative;
    std::vector<std::string> buttons{"OK"};
    // Shows an input field first filled with this text when present.
    std::optional<std::string> textField;
};
struct LibraryAlertAnswer {
    std::size_t button = 0;
    std::string text;  // the input field's text
};

// The first of `base`, `base` + " 2", `base` + " 3", … that no tag is named
// (exact, case-sensitive comparison).
std::string freeTagName(const std::vector<TagInfo>& tags, std::string_view base = "New Tag");

// Spaces, tabs and the other space characters trimmed at both ends; line breaks kept.
std::string trimmedName(std::string_view name);

// The MIME type of the drags between our own views. A dragged item is a file
// ("12") or a Cairn ("cairn-7"); plain text from elsewhere is never read as one.
inline constexpr std::string_view kLibraryDragMimeType = "application/x-orvane-record-ids";
struct DragToken {
    enum class Kind { file, cairn };
    Kind kind = Kind::file;
    std::int64_t id = 0;
    bool operator==(const DragToken&) const = default;
};
// The tokens of one drag, one per line; absent for any other MIME type or for
// data that is not wholly tokens of positive ids.
std::optional<std::vector<DragToken>> parseDragTokens(std::string_view mimeType, std::string_view data);
std::string dragData(const std::vector<DragToken>& tokens);

}  // namespace orvane
