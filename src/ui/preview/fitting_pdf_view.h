#pragma once
// The one view of every paged preview: a PDF document a spread at a time (one
// page, or two side by side), zoomed in percent of fitting the first page's
// width (exactly 100 fits the whole spread), with chevron buttons at its edges
// and page keys that act while the pointer is over it or it has the focus
// (never while a text field is being edited). A zoomed-in spread pans; a
// fitted one never scrolls. Pages are rendered on a worker (the window's
// thread never waits for the PDF library) into a small cache of bitmaps, the
// spread on each side ahead of time, so a turn shows its pages at once; a
// page not yet rendered shows blank, or its bitmap of another size, until it is.
//
// Search matches handed to it are highlighted (the current one orange, the
// others yellow) and stepped through from the capsule bar in the top-right
// corner, with Ctrl+G and Shift+Ctrl+G (Alt on the bar's buttons steps by
// page), or chosen from the list of every match grouped by page.

#include "library/paged_rules.h"
#include "ui/preview/pdf_finder.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QImage>
#include <QPointer>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QFrame;
class QLabel;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace orvane {

class KeyValueStore;

class FittingPdfView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kButtonSide = 30;
    static constexpr int kButtonInset = 12;
    static constexpr int kBarInset = 12;
    // Points between the two pages of a spread.
    static constexpr double kPageGap = 8;
    // The delay after which the neighbouring spreads are rendered ahead.
    static constexpr int kPrerenderMillis = 80;

    // `settings` gives the match list's heading colour (the sidebar's icon colour); may be null.
    explicit FittingPdfView(KeyValueStore* settings = nullptr, QWidget* parent = nullptr);
    ~FittingPdfView() override;

    // The document shown. A new document starts at its first spread and its
    // matches are cleared; with `keepPlace` (the same pages, more of them)
    // the spread and the matches stay, and with `samePages` (the same PDF)
    // the pages' bitmaps too.
    void setDocument(std::shared_ptr<const PagedDocument> document, bool keepPlace = false, bool samePages = false);
    const PagedDocument* document() const { return document_.get(); }
    int pageCount() const { return document_ ? document_->pageCount() : 0; }

    void setFitZoom(double percent);
    void setFitTwoUp(bool twoUp);
    double fitZoom() const { return fitZoom_; }
    bool fitTwoUp() const { return twoUp_; }
    // Brings the scale up to date with the zoom, the spread and the width.
    void applyFit();
    bool autoScales() const { return fitZoom_ == 100; }
    double scaleFactor() const { return scale_; }

    // The pages are text laid out by the preview: fitted whole only while
    // that is readable, else to the width, scrolling (PagedViewRules::fitTextSpread).
    void setTextPages(bool on) { textPages_ = on; }

    // Which keys turn pages; the others are left to the window the view is in.
    // With the page keys only, the view never takes the keyboard either: a
    // click on the pages leaves the arrows with the window that walks them.
    void setPageKeys(PageKeys keys) {
        pageKeys_ = keys;
        setFocusPolicy(keys == PageKeys::pageKeysOnly ? Qt::NoFocus : Qt::StrongFocus);
    }

    // The spread: its first page and how many it shows.
    int currentPage() const { return current_; }
    int visiblePageCount() const;
    bool canGoToPreviousPage() const;
    bool canGoToNextPage() const;
    void turnPage(bool forward);
    // Shows the spread holding `page`.
    void goToPage(int page);

    // The matches to highlight, in stepping order; a passage label shows in
    // place of the count and hides the stepping buttons; with no matches a
    // note (its text in the bar, its sentence as the tool tip) or nothing.
    void setMatches(std::vector<PdfMatch> matches, std::optional<std::string> passageLabel,
                    std::optional<EmptyMatchNote> note);
    // More matches that follow the ones shown (a search still reading pages):
    // the current match stays where it is.
    void appendMatches(std::vector<PdfMatch> more);
    // All the matches, of which the ones shown are the first: the current
    // match stays where it is.
    void replaceMatches(std::vector<PdfMatch> all);
    void clearHighlights();
    void stepMatch(int delta);
    void stepPage(int delta);
    void chooseMatch(std::size_t index);
    std::size_t matchIndex() const { return matchIndex_; }
    const std::vector<PdfMatch>& matches() const { return matches_; }
    bool highlightsShown() const { return highlighted_; }
    void toggleMatchList();
    bool matchListShown() const;

    // One key press as the view's key rules see it (the application-wide
    // filter calls it); true when the view took it.
    bool handleKey(QKeyEvent* event);

    // Parts, for tests and the screenshots.
    QToolButton* previousButton() const { return prevButton_; }
    QToolButton* nextButton() const { return nextButton_; }
    QFrame* matchBar() const { return matchBar_; }
    QLabel* matchLabel() const { return matchLabel_; }
    QToolButton* matchPreviousButton() const { return matchPrev_; }
    QToolButton* matchNextButton() const { return matchNext_; }
    QToolButton* matchListButton() const { return matchList_; }
    QWidget* matchListPopup() const { return popup_; }
    std::size_t cachedBitmaps() const { return bitmaps_.size(); }
    std::size_t cachedBitmapBytes() const { return bitmaps_.bytes(); }
    // The spread shown was last drawn from its rendered pages, not blank.
    bool spreadDrawn() const { return spreadDrawn_; }
    void setPointerInside(bool inside) { pointerInside_ = inside; }

signals:
    // The spread shown changed.
    void pageChanged(int page);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    struct Placed {
        int page;
        QRectF rect;  // in viewport coordinates
    };
    QSizeF pageSize(int page) const;
    QSizeF spreadPoints() const;
    std::vector<Placed> placedPages() const;
    void updateScrollBars();
    void refreshPagingButtons();
    void layoutButtons();
    void layoutMatchBar();
    void applyChromeColours();
    void tintButtons();
    void schedulePrerender();
    // The bitmap of `page` at `size` points from the cache; when it is not
    // there, it is asked of the render worker (ahead of the pages rendered
    // ahead unless `ahead`).
    const QImage* bitmap(int page, QSizeF size, double scale, bool ahead);
    void startRender();
    void updateMatchAppearance(bool jump);
    void matchesGrew();
    void showMatch(std::size_t index);
    void refreshMatchList();
    // Makes the match list's rows up to match `upTo` (the list of a long
    // document's matches is made a batch at a time, as it is scrolled).
    void buildMatchRows(std::size_t upTo);
    static constexpr std::size_t kMatchRowBatch = 150;
    QToolButton* makeButton(const QString& icon, const QString& tip, QWidget* parent);
    void installKeyFilter();
    void removeKeyFilter();
    bool overflows() const;

    KeyValueStore* settings_;
    std::shared_ptr<const PagedDocument> document_;
    std::uint64_t documentSerial_ = 0;
    double fitZoom_ = 100;
    bool twoUp_ = false;
    double scale_ = 1;
    double lastFitWidth_ = 0;
    int current_ = 0;
    PageKeys pageKeys_ = PageKeys::all;
    bool textPages_ = false;
    bool widthFitted_ = false;  // text pages fitted to the width, scrolling
    bool pointerInside_ = false;
    bool filterInstalled_ = false;

    QToolButton* prevButton_ = nullptr;
    QToolButton* nextButton_ = nullptr;
    PagedViewRules::PageBitmapCache<QImage> bitmaps_;
    QTimer* prerender_ = nullptr;
    struct RenderJob {
        int page;
        QSize pixels;
        std::string key;
    };
    std::deque<RenderJob> renderQueue_;
    std::string rendering_;  // the key of the bitmap being rendered; empty when none
    bool spreadDrawn_ = false;
    QString appliedChrome_;  // the colours the chrome was last given

    std::vector<PdfMatch> matches_;
    std::size_t matchIndex_ = 0;
    std::optional<std::string> passageLabel_;
    bool highlighted_ = false;
    QFrame* matchBar_ = nullptr;
    QLabel* matchLabel_ = nullptr;
    QToolButton* matchPrev_ = nullptr;
    QToolButton* matchNext_ = nullptr;
    QToolButton* matchList_ = nullptr;
    QPointer<QFrame> popup_;
    QVBoxLayout* popupRows_ = nullptr;
    std::vector<QWidget*> popupRowWidgets_;
    QWidget* popupContent_ = nullptr;
    QVBoxLayout* popupCard_ = nullptr;
    std::size_t popupBuilt_ = 0;
    int popupLastPage_ = -2;
    int popupRowInGroup_ = 0;
    QColor popupHeading_;
    QColor popupCardColour_;
};

}  // namespace orvane
