#pragma once
// Every paged preview: a PDF file, a comic book's page images, and text
// documents (plain and rich text, source code, subtitles, Markdown and
// notebooks, EPUB books) first laid out as US Letter pages. The file is read
// and the pages made on a worker after the usual pause, with a spinner
// meanwhile; the pages are shown in a FittingPdfView. With search terms their
// matches are found on a worker too and highlighted; when there are none, the
// passage that made the file a hit, or the page it came from, with a note
// that says why nothing is highlighted.
//
// A text document that cannot be read or is empty gets the generic preview;
// a comic without readable pages says so. A text preview follows a change of
// the preview font.

#include "ui/preview/pdf_finder.h"
#include "ui/preview/preview_dispatch.h"

#include <QFont>

#include <functional>
#include <memory>
#include <optional>

class QPdfDocument;
class QStackedLayout;

namespace orvane {

class FittingPdfView;
class PreviewLoader;
class SettingsNotice;
class SettingsNotices;

class PagedPreview : public PreviewWidget {
    Q_OBJECT
public:
    PagedPreview(const PreviewRequest& request, const PreviewServices& services, PreviewKind kind,
                 QWidget* parent = nullptr);
    ~PagedPreview() override;

    bool zooms() const override { return true; }
    void setZoomPercent(double percent) override;
    void setTwoUp(bool twoUp) override;
    QWidget* keyTarget() override;

    FittingPdfView* view() const { return view_; }
    QPdfDocument* document() const { return document_ ? document_->pdf.get() : nullptr; }
    bool isLoading() const;
    bool failed() const { return failed_; }
    // A Word, OpenDocument or RTF document shows with its own formatting, not as its plain text.
    bool formatted() const { return formatted_; }
    // The fallback shown in place of pages (the generic preview or the comic's card).
    QWidget* fallback() const { return fallback_; }
    // Searches started for this preview's highlights.
    int searches() const { return searches_; }
    bool searching() const;

    // What the worker makes of a file: its pages as a document, no document
    // when there are none. Text laid out as pages comes with its matches,
    // found in the layout.
    struct Pages {
        std::shared_ptr<const PagedDocument> document;
        std::optional<PdfFindResult> found;
        bool partial = false;    // the first pages of a longer text, or plain text; the rest follows
        bool formatted = false;  // a converted document, with its own formatting
    };
    // What a text document's matches are looked for.
    struct Search {
        std::vector<std::string> terms;
        std::optional<std::string> passage;
    };
    // The font chosen for a text document, decided on the main thread.
    struct FontChoice {
        std::optional<QFont> font;
    };
    // Makes the pages of `path` for a paged kind, on the calling thread. A
    // long text's first pages go to `early` (when given) before the whole is laid out.
    static Pages makePages(PreviewKind kind, const std::string& path, const FontChoice& font,
                           const Search& search = {}, const std::function<void(Pages)>& early = {});
    // The font a text kind is laid out in, from the preview settings.
    static FontChoice chooseFont(PreviewKind kind, const std::string& path, const KeyValueStore* settings);
    // The text of a text document (not Markdown): rich documents through
    // their readers, the rest as written; absent when unreadable or empty.
    static std::optional<std::string> documentText(const std::string& path);
    // The font a text document (not Markdown) is laid out in: the one chosen, or the reader's.
    static QFont textFont(const std::string& path, const KeyValueStore* settings);

private:
    void startLoad();
    void showPages(Pages pages);
    // The whole of a text whose first pages are shown: the place and the current match stay.
    void showRest(Pages pages);
    void showFailure();
    void applyHighlights();
    // What the search ended in; the terms' matches are shown already when `matchesShown`.
    void showFound(PdfFindResult result, bool matchesShown, std::optional<int> locator,
                   std::optional<EmptyMatchNote> note);
    Search search() const;

    PreviewRequest request_;
    PreviewServices services_;
    PreviewChoice choice_;
    std::optional<EmptyMatchNote> note_;
    QStackedLayout* stack_ = nullptr;
    QWidget* spinner_ = nullptr;
    FittingPdfView* view_ = nullptr;
    QWidget* fallback_ = nullptr;
    PreviewLoader* loader_ = nullptr;
    PdfFinder* finder_ = nullptr;
    std::shared_ptr<const PagedDocument> document_;
    std::optional<PdfFindResult> found_;
    std::uint64_t documentSerial_ = 0;
    std::uint64_t loadSerial_ = 0;
    bool partialShown_ = false;
    std::optional<std::string> appliedKey_;
    bool failed_ = false;
    bool formatted_ = false;
    int searches_ = 0;
    std::unique_ptr<SettingsNotices> fontNotices_;
    std::unique_ptr<SettingsNotice> fontNotice_;
};

}  // namespace orvane
