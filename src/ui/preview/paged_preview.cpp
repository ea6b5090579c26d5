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
#include <QThread>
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
    pages.source.bytes = std::move(bytes);
    pages.document = pages.source.open();
    return pages;
}

PagedPreview::Pages textPages(QTextDocument& document) { return fromBytes(RichTextPdf::render(document)); }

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

PagedPreview::Pages PagedPreview::makePages(PreviewKind kind, const std::string& path, const FontChoice& font) {
    switch (kind) {
    case PreviewKind::pdf: {
        Pages pages;
        pages.source.path = QString::fromStdString(path);
        pages.document = pages.source.open();
        return pages;
    }
    case PreviewKind::comic: {
        const auto bytes = ComicArchive::previewPDF(path);
        if (!bytes) return {};
        return fromBytes(QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())));
    }
    case PreviewKind::markdown: {
        const auto text = lowerExtension(path) == "ipynb" ? DocumentReaders::notebookText(path)
                                                          : TextExtractor::plainText(path);
        if (!text || text->empty()) return {};
        std::string shown = *text;
        const bool cut = capText(shown);
        const auto document = MarkdownDocument::attributedString(shown, font.font ? &*font.font : nullptr);
        if (cut) appendStopNote(*document, shown.size());
        return textPages(*document);
    }
    case PreviewKind::richText: {
        const std::string ext = lowerExtension(path);
        const bool rich = ZoomablePreview::richTextExtensions().count(ext) > 0 &&
                          TextPageRules::plainTextExtensions().count(ext) == 0;
        std::optional<std::string> text;
        if (rich) {
            if (auto paged = TextExtractor::extractPaged(path)) text = std::move(paged->text);
        } else {
            text = TextExtractor::plainText(path);
        }
        if (!text || text->empty()) return {};
        const bool cut = capText(*text);
        QTextDocument document;
        document.setDefaultFont(font.font ? *font.font : readersFont());
        document.setPlainText(QString::fromStdString(*text));
        if (cut) appendStopNote(document, text->size());
        return textPages(document);
    }
    case PreviewKind::epub: {
        const std::vector<std::string> chapters = TextExtractor::epubDocuments(path);
        if (chapters.empty()) return {};
        QTextDocument document;
        document.setDefaultFont(readersFont());
        QTextCursor cursor(&document);
        std::size_t shown = 0;
        bool cut = false;
        for (const std::string& chapter : chapters) {
            if (shown >= TextPageRules::kMaxPreviewCharacters) {
                cut = true;
                break;
            }
            const int before = document.characterCount();
            if (!document.isEmpty()) cursor.insertText("\n\n");
            cursor.insertHtml(QString::fromStdString(chapter));
            shown += static_cast<std::size_t>(std::max(0, document.characterCount() - before));
        }
        if (document.toPlainText().trimmed().isEmpty()) return {};
        if (cut) appendStopNote(document, shown);
        return textPages(document);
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
    view_->setVerticalArrowsPage(request.verticalArrowsPage);
    stack_->addWidget(view_);

    loader_ = new PreviewLoader(this);
    finder_ = new PdfFinder(this);
    if (settings && (kind == PreviewKind::markdown || kind == PreviewKind::richText)) {
        fontNotice_ = std::make_unique<SettingsNotice>(*settings, [this](std::string_view key) {
            if (key != Settings::previewFontName.key && key != Settings::previewFontSize.key) return;
            // Notices may come from any thread; the reload happens on the window's.
            QMetaObject::invokeMethod(this, [this] { startLoad(); }, Qt::QueuedConnection);
        });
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
    QThread* mainThread = thread();
    loader_->load<Pages>(
        [kind, path, font, mainThread] {
            Pages pages = makePages(kind, path, font);
            if (pages.document) pages.document->moveToThread(mainThread);
            return pages;
        },
        [this](Pages pages) { showPages(std::move(pages)); });
}

void PagedPreview::showPages(Pages pages) {
    if (!pages.document) {
        showFailure();
        return;
    }
    document_ = std::move(pages.document);
    source_ = std::move(pages.source);
    ++documentSerial_;
    view_->setDocument(document_.get());
    stack_->setCurrentWidget(view_);
    if (window() && window()->isActiveWindow() && !QApplication::focusWidget()) view_->setFocus();
    applyHighlights();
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

void PagedPreview::applyHighlights() {
    if (!document_) return;
    const bool pagedByLocator = kind() == PreviewKind::pdf || kind() == PreviewKind::comic;
    const std::optional<int> locator = pagedByLocator ? choice_.locator : std::nullopt;
    const std::vector<std::string> terms = kind() == PreviewKind::comic ? std::vector<std::string>{} : request_.searchTerms;
    const std::optional<EmptyMatchNote> note = kind() == PreviewKind::comic ? std::nullopt : note_;
    const std::optional<std::string> passage = kind() == PreviewKind::comic ? std::nullopt : choice_.passage;
    const std::string key = PdfMatchRules::highlightKey(documentSerial_, terms, note, passage, locator);
    if (appliedKey_ == key) return;
    appliedKey_ = key;
    const int pageCount = document_->pageCount();
    if (terms.empty()) {
        view_->clearHighlights();
        const PdfMatchRules::Plan plan = PdfMatchRules::plan(false, 0, false, locator, pageCount, note);
        if (plan.goToPage) view_->goToPage(*plan.goToPage);
        view_->setMatches({}, std::nullopt, plan.note);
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
    finder_->find(source_, terms, passage, found, [this, locator, pageCount, note](PdfFindResult result) {
        const std::size_t count = result.passage ? 0 : result.matches.size();
        const PdfMatchRules::Plan plan =
            PdfMatchRules::plan(true, count, result.passage && !result.matches.empty(), locator, pageCount, note);
        switch (plan.found) {
        case PdfMatchRules::Found::matches: break;  // shown as they were found
        case PdfMatchRules::Found::passage:
            view_->setMatches(std::move(result.matches), plan.passageLabel, std::nullopt);
            break;
        case PdfMatchRules::Found::locatorPage:
            view_->goToPage(*plan.goToPage);
            view_->setMatches({}, std::nullopt, plan.note);
            break;
        case PdfMatchRules::Found::note: view_->setMatches({}, std::nullopt, plan.note); break;
        }
    });
}

}  // namespace orvane
