#include "ui/preview/paged_preview.h"

#include "base/key_value_store.h"
#include "base/settings_keys.h"
#include "extract/comic_archive.h"
#include "extract/text_extractor.h"
#include "library/library_view_model.h"
#include "library/paged_rules.h"
#include "ui/files/placeholder_card.h"
#include "ui/preview/fitting_pdf_view.h"
#include "ui/preview/generic_preview.h"
#include "ui/preview/markdown_document.h"
#include "ui/preview/preview_loader.h"
#include "ui/preview/rich_text_pdf.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPdfDocument>
#include <QProgressBar>
#include <QStackedLayout>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <filesystem>

namespace orvane {

namespace {

std::string lowerExtension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// The text cut to what the preview lays out, never inside a character; true when cut.
bool capText(std::string& text) {
    if (text.size() <= TextPageRules::kMaxPreviewCharacters) return false;
    std::size_t end = TextPageRules::kMaxPreviewCharacters;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return true;
}

// The closing paragraph of a preview that stops before the text's end.
void appendStopNote(QTextDocument& document, std::size_t shown) {
    QTextCursor cursor(&document);
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    QFont font = document.defaultFont();
    font.setItalic(true);
    format.setFont(font);
    cursor.insertBlock();
    cursor.insertBlock();
    cursor.insertText(QString::fromStdString(TextPageRules::stopNote(shown)), format);
}

PagedPreview::Pages fromBytes(QByteArray bytes) {
    PagedPreview::Pages pages;
    if (bytes.isEmpty()) return pages;
    pages.document = PagedDocument::open(PdfSource{{}, std::move(bytes)});
    return pages;
}

// The text's pages, and its matches found as it is laid out.
PagedPreview::Pages textPages(QTextDocument& document, const PagedPreview::Search& search) {
    std::optional<PdfFindResult> found;
    QByteArray bytes = RichTextPdf::render(document, [&](PageTexts& texts) {
        if (search.terms.empty()) return;
        const std::atomic<bool> stop{false};
        found = PdfFinder::search(texts, search.terms, search.passage, stop);
    });
    PagedPreview::Pages pages = fromBytes(std::move(bytes));
    if (pages.document) pages.found = std::move(found);
    return pages;
}

// A text laid out by `layOut` (the text shown, and whether it was cut short):
// when it is long and `early` is given, its first pages alone first, handed
// to `early`; then the whole of it up to the cap, returned.
// The sizes a PDF's first pages are shown with.
constexpr int kFirstPageSizes = 16;

PagedPreview::Pages inStages(std::string& text, const std::function<void(PagedPreview::Pages)>& early,
                             const std::function<PagedPreview::Pages(std::string_view, bool)>& layOut) {
    const bool cut = capText(text);
    if (early && text.size() > TextPageRules::kFirstPagesCharacters) {
        const std::size_t end = TextPageRules::firstPagesEnd(text, TextPageRules::kFirstPagesCharacters);
        PagedPreview::Pages first = layOut(std::string_view(text).substr(0, end), false);
        if (first.document) {
            first.partial = true;
            early(std::move(first));
        }
    }
    return layOut(text, cut);
}

// The reader's font, where a text keeps its own: the interface's face at 12 points.
QFont readersFont() {
    QFont font = QGuiApplication::font();
    font.setPointSizeF(12);
    return font;
}

}  // namespace

PagedPreview::FontChoice PagedPreview::chooseFont(PreviewKind kind, const std::string& path,
                                                  const KeyValueStore* settings) {
    FontChoice choice;
    if (kind != PreviewKind::markdown && kind != PreviewKind::richText) return choice;
    const std::string name = settings ? readSetting(*settings, Settings::previewFontName) : std::string();
    const double size = settings ? readSetting(*settings, Settings::previewFontSize) : Settings::previewFontSize.fallback;
    const bool exists = !name.empty() && QFontDatabase::families().contains(QString::fromStdString(name));
    QFont named(QString::fromStdString(name));
    named.setPointSizeF(size);
    if (kind == PreviewKind::markdown) {
        // Markdown takes the chosen font as its body font, else its own default.
        if (exists) choice.font = named;
        return choice;
    }
    switch (TextPageRules::font(lowerExtension(path), name, exists)) {
    case TextPageRules::Font::named: choice.font = named; break;
    case TextPageRules::Font::monospace: {
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPointSizeF(TextPageRules::kCodeFontSize);
        choice.font = mono;
        break;
    }
    case TextPageRules::Font::readers: break;
    }
    return choice;
}

std::optional<std::string> PagedPreview::documentText(const std::string& path) {
    const std::string ext = lowerExtension(path);
    const bool rich = ZoomablePreview::richTextExtensions().count(ext) > 0 &&
                      TextPageRules::plainTextExtensions().count(ext) == 0;
    std::optional<std::string> text;
    if (rich) {
        if (auto paged = TextExtractor::extractPaged(path)) text = std::move(paged->text);
    } else {
        text = TextExtractor::plainText(path);
    }
    if (!text || text->empty()) return std::nullopt;
    return text;
}

QFont PagedPreview::textFont(const std::string& path, const KeyValueStore* settings) {
    const FontChoice choice = chooseFont(PreviewKind::richText, path, settings);
    return choice.font ? *choice.font : readersFont();
}

PagedPreview::Pages PagedPreview::makePages(PreviewKind kind, const std::string& path, const FontChoice& font,
                                            const Search& search, const std::function<void(Pages)>& early) {
    switch (kind) {
    case PreviewKind::pdf: {
        // A long document shows its first pages while the sizes of the rest are read.
        Pages pages;
        pages.document = PagedDocument::open(PdfSource{QString::fromStdString(path), {}}, early ? kFirstPageSizes : -1);
        if (!pages.document || pages.document->sizesRead == pages.document->pageCount()) return pages;
        Pages first = pages;
        first.partial = true;
        early(std::move(first));
        pages.document = pages.document->withAllSizes();
        return pages;
    }
    case PreviewKind::comic: {
        const auto bytes = ComicArchive::previewPDF(path);
        if (!bytes) return {};
        return fromBytes(QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())));
    }
    case PreviewKind::markdown: {
        auto text = lowerExtension(path) == "ipynb" ? DocumentReaders::notebookText(path)
                                                          : TextExtractor::plainText(path);
        if (!text || text->empty()) return {};
        return inStages(*text, early, [&](std::string_view shown, bool cut) {
            const auto document = MarkdownDocument::attributedString(shown, font.font ? &*font.font : nullptr);
            if (cut) appendStopNote(*document, shown.size());
            return textPages(*document, search);
        });
    }
    case PreviewKind::richText: {
        std::optional<std::string> text = documentText(path);
        if (!text) return {};
        return inStages(*text, early, [&](std::string_view shown, bool cut) {
            QTextDocument document;
            document.setDefaultFont(font.font ? *font.font : readersFont());
            document.setPlainText(QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size())));
            if (cut) appendStopNote(document, shown.size());
            return textPages(document, search);
        });
    }
    case PreviewKind::epub: {
        const std::vector<std::string> chapters = TextExtractor::epubDocuments(path);
        if (chapters.empty()) return {};
        // The chapters up to `limit` characters (the one that reaches it included).
        const auto layOut = [&](std::size_t limit) {
            QTextDocument document;
            document.setDefaultFont(readersFont());
            QTextCursor cursor(&document);
            std::size_t shown = 0;
            bool cut = false;
            for (const std::string& chapter : chapters) {
                if (shown >= limit) {
                    cut = true;
                    break;
                }
                const int before = document.characterCount();
                if (!document.isEmpty()) cursor.insertText("\n\n");
                cursor.insertHtml(QString::fromStdString(chapter));
                shown += static_cast<std::size_t>(std::max(0, document.characterCount() - before));
            }
            Pages pages;
            if (document.toPlainText().trimmed().isEmpty()) return pages;
            if (cut && limit == TextPageRules::kMaxPreviewCharacters) appendStopNote(document, shown);
            pages = textPages(document, search);
            pages.partial = cut && limit < TextPageRules::kMaxPreviewCharacters;
            return pages;
        };
        if (early) {
            Pages first = layOut(TextPageRules::kFirstPagesCharacters);
            if (first.document && first.partial) early(std::move(first));
        }
        return layOut(TextPageRules::kMaxPreviewCharacters);
    }
    default: return {};
    }
}

PagedPreview::PagedPreview(const PreviewRequest& request, const PreviewServices& services, PreviewKind kind,
                           QWidget* parent)
    : PreviewWidget(parent), request_(request), services_(services) {
    setKind(kind);
    setObjectName("pagedPreview");
    choice_ = ZoomablePreview::choosePreview(request.record, request.searchTerms);
    note_ = ZoomablePreview::emptyMatchNote(request.record, request.searchTerms);
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);

    spinner_ = new QWidget(this);
    auto* spinnerLayout = new QVBoxLayout(spinner_);
    auto* bar = new QProgressBar(spinner_);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(140);
    bar->setAccessibleName("Loading pages");
    spinnerLayout->addStretch(1);
    spinnerLayout->addWidget(bar, 0, Qt::AlignHCenter);
    spinnerLayout->addStretch(1);
    stack_->addWidget(spinner_);

    KeyValueStore* settings = nullptr;
    if (const auto model = services_.model.lock()) settings = &model->settings();
    view_ = new FittingPdfView(settings, this);
    view_->setFitZoom(request.zoomPercent);
    view_->setFitTwoUp(request.twoUp);
    view_->setPageKeys(request.pageKeys);
    view_->setTextPages(kind == PreviewKind::richText || kind == PreviewKind::markdown || kind == PreviewKind::epub);
    stack_->addWidget(view_);

    loader_ = new PreviewLoader(this);
    finder_ = new PdfFinder(this);
    if (settings && (kind == PreviewKind::markdown || kind == PreviewKind::richText)) {
        fontNotices_ = std::make_unique<SettingsNotices>(*settings);
        // Notices may come from any thread; the reload happens on the window's.
        fontNotices_->onAny({Settings::previewFontName.key, Settings::previewFontSize.key}, [this] {
            QMetaObject::invokeMethod(this, [this] { startLoad(); }, Qt::QueuedConnection);
        });
        fontNotice_ = std::make_unique<SettingsNotice>(*settings, [this](std::string_view key) { fontNotices_->changed(key); });
    }
    startLoad();
}

PagedPreview::~PagedPreview() {
    fontNotice_.reset();
    finder_->cancel();
    loader_->cancel();
    // The view draws from the document: it goes first.
    delete view_;
    view_ = nullptr;
}

bool PagedPreview::isLoading() const { return loader_->isLoading(); }

bool PagedPreview::searching() const { return finder_->busy(); }

void PagedPreview::setZoomPercent(double percent) { view_->setFitZoom(percent); }

void PagedPreview::setTwoUp(bool twoUp) { view_->setFitTwoUp(twoUp); }

QWidget* PagedPreview::keyTarget() { return document_ ? view_ : nullptr; }

void PagedPreview::startLoad() {
    finder_->cancel();
    view_->setDocument(nullptr);
    document_.reset();
    found_.reset();
    appliedKey_.reset();
    failed_ = false;
    if (fallback_) {
        fallback_->deleteLater();
        fallback_ = nullptr;
    }
    stack_->setCurrentWidget(spinner_);
    KeyValueStore* settings = nullptr;
    if (const auto model = services_.model.lock()) settings = &model->settings();
    const PreviewKind kind = this->kind();
    const std::string path = request_.record.path;
    const FontChoice font = chooseFont(kind, path, settings);
    const std::uint64_t load = ++loadSerial_;
    partialShown_ = false;
    QPointer<PagedPreview> self(this);
    // A long text's first pages are shown while the rest is laid out.
    const auto early = [self, load](Pages first) {
        auto pages = std::make_shared<Pages>(std::move(first));
        QCoreApplication* app = QCoreApplication::instance();
        if (!app || QCoreApplication::closingDown()) return;
        QMetaObject::invokeMethod(
            app,
            [self, load, pages] {
                if (self && self->loadSerial_ == load && self->loader_->isLoading()) self->showPages(std::move(*pages));
            },
            Qt::QueuedConnection);
    };
    loader_->load<Pages>(
        [kind, path, font, search = search(), early] { return makePages(kind, path, font, search, early); },
        [this](Pages pages) { showPages(std::move(pages)); });
}

void PagedPreview::showPages(Pages pages) {
    if (partialShown_) {
        showRest(std::move(pages));
        return;
    }
    if (!pages.document) {
        showFailure();
        return;
    }
    partialShown_ = pages.partial;
    document_ = std::move(pages.document);
    found_ = std::move(pages.found);
    ++documentSerial_;
    view_->setDocument(document_);
    stack_->setCurrentWidget(view_);
    if (window() && window()->isActiveWindow() && !QApplication::focusWidget()) view_->setFocus();
    applyHighlights();
}

void PagedPreview::showRest(Pages pages) {
    partialShown_ = false;
    // Should the whole fail where its first pages did not, the first pages stay.
    if (!pages.document) return;
    // A PDF's pages are the same ones, their sizes now all read; a text's are laid out anew.
    const bool samePages = pages.document->pdf == document_->pdf;
    document_ = std::move(pages.document);
    ++documentSerial_;
    view_->setDocument(document_, true, samePages);
    const Search wanted = search();
    appliedKey_ = PdfMatchRules::highlightKey(documentSerial_, wanted.terms, note_, wanted.passage, std::nullopt);
    if (wanted.terms.empty() || !pages.found) return;
    PdfFindResult result = std::move(*pages.found);
    if (!result.passage && !result.matches.empty()) {
        view_->replaceMatches(std::move(result.matches));
        return;
    }
    showFound(std::move(result), false, std::nullopt, note_);
}

void PagedPreview::showFailure() {
    failed_ = true;
    if (kind() == PreviewKind::comic) {
        auto* card = new PlaceholderCard(this);
        card->setContent("Cannot Preview", "accessories-dictionary-symbolic", "No pages could be read from this comic.");
        fallback_ = card;
    } else {
        // Text that cannot be laid out, and a PDF that does not open, get the generic preview.
        fallback_ = new GenericPreview(request_, services_, this);
    }
    stack_->addWidget(fallback_);
    stack_->setCurrentWidget(fallback_);
}

PagedPreview::Search PagedPreview::search() const {
    // A comic's pages are pictures: nothing in them to find.
    if (kind() == PreviewKind::comic) return {};
    return {request_.searchTerms, choice_.passage};
}

void PagedPreview::applyHighlights() {
    if (!document_) return;
    const bool pagedByLocator = kind() == PreviewKind::pdf || kind() == PreviewKind::comic;
    const std::optional<int> locator = pagedByLocator ? choice_.locator : std::nullopt;
    const Search wanted = search();
    const std::optional<EmptyMatchNote> note = kind() == PreviewKind::comic ? std::nullopt : note_;
    const std::string key = PdfMatchRules::highlightKey(documentSerial_, wanted.terms, note, wanted.passage, locator);
    if (appliedKey_ == key) return;
    appliedKey_ = key;
    if (wanted.terms.empty()) {
        view_->clearHighlights();
        const PdfMatchRules::Plan plan = PdfMatchRules::plan(false, 0, false, locator, document_->pageCount(), note);
        if (plan.goToPage) view_->goToPage(*plan.goToPage);
        view_->setMatches({}, std::nullopt, plan.note);
        return;
    }
    if (found_) {
        // Text laid out as pages came with its matches.
        PdfFindResult result = std::move(*found_);
        found_.reset();
        showFound(std::move(result), false, locator, note);
        return;
    }
    ++searches_;
    // The first batch of matches is shown (and gone to) as soon as it is found; later ones follow it.
    auto shown = std::make_shared<bool>(false);
    const auto found = [this, shown](std::vector<PdfMatch> batch) {
        if (*shown) {
            view_->appendMatches(std::move(batch));
        } else {
            view_->setMatches(std::move(batch), std::nullopt, std::nullopt);
            *shown = true;
        }
    };
    finder_->find(document_, wanted.terms, wanted.passage, found,
                  [this, locator, note](PdfFindResult result) { showFound(std::move(result), true, locator, note); });
}

void PagedPreview::showFound(PdfFindResult result, bool matchesShown, std::optional<int> locator,
                             std::optional<EmptyMatchNote> note) {
    const std::size_t count = result.passage ? 0 : result.matches.size();
    const PdfMatchRules::Plan plan = PdfMatchRules::plan(true, count, result.passage && !result.matches.empty(), locator,
                                                         document_->pageCount(), note);
    switch (plan.found) {
    case PdfMatchRules::Found::matches:
        if (!matchesShown) view_->setMatches(std::move(result.matches), std::nullopt, std::nullopt);
        break;
    case PdfMatchRules::Found::passage:
        view_->setMatches(std::move(result.matches), plan.passageLabel, std::nullopt);
        break;
    case PdfMatchRules::Found::locatorPage:
        view_->goToPage(*plan.goToPage);
        view_->setMatches({}, std::nullopt, plan.note);
        break;
    case PdfMatchRules::Found::note: view_->setMatches({}, std::nullopt, plan.note); break;
    }
}

}  // namespace orvane
