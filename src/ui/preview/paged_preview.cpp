#include "ui/preview/paged_preview.h"

#include "base/key_value_store.h"
#include "base/settings_keys.h"
#include "extract/comic_archive.h"
#include "extract/text_extractor.h"
#include "library/library_view_model.h"
#include "library/paged_rules.h"
#include "library/rich_document_html.h"
#include "ui/files/placeholder_card.h"
#include "ui/preview/fitting_pdf_view.h"
#include "ui/preview/generic_preview.h"
#include "ui/preview/markdown_document.h"
#include "ui/preview/preview_loader.h"
#include "ui/preview/rich_text_pdf.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTextBlock>
#include <QUrl>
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

// Pictures larger than this are not read.
constexpr qint64 kLargestPicture = 64 << 20;
// The column's width in the CSS pixels (1/96 inch) of the HTML's lengths.
constexpr double kColumnPixels = TextPageRules::kColumnWidth * 96 / 72;

// A converted document's pictures: those in its own folder are read and drawn
// at most the column's width, their proportions kept; every other one is
// taken out, so that a document that names another file of this computer (an
// absolute path, "..", a file: address) shows nothing of it, and a picture
// that cannot be decoded leaves no broken-picture mark.
void ownPicturesOnly(QTextDocument& document, const std::filesystem::path& pictures) {
    std::error_code ec;
    const auto canonicalFolder = std::filesystem::weakly_canonical(pictures, ec);
    const QString folder = ec ? QString() : QString::fromStdString(canonicalFolder.string()) + '/';
    const auto picture = [&](const QString& name) -> QImage {
        const QUrl resolved = document.baseUrl().resolved(QUrl(name));
        if (folder.isEmpty() || !resolved.isLocalFile()) return {};
        std::error_code pathError;
        const auto path = std::filesystem::weakly_canonical(resolved.toLocalFile().toStdString(), pathError);
        if (pathError || !QString::fromStdString(path.string()).startsWith(folder)) return {};
        QFile file(QString::fromStdString(path.string()));
        if (!file.open(QIODevice::ReadOnly) || file.size() > kLargestPicture) return {};
        return QImage::fromData(file.readAll());
    };
    struct Found {
        int position;
        int length;
        QTextImageFormat format;
    };
    std::vector<Found> found;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                found.push_back({it.fragment().position(), it.fragment().length(),
                                 it.fragment().charFormat().toImageFormat()});
    // From the end, so that a picture taken out moves none still to be seen to.
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        QTextCursor cursor(&document);
        cursor.setPosition(it->position);
        cursor.setPosition(it->position + it->length, QTextCursor::KeepAnchor);
        const QImage image = picture(it->format.name());
        if (image.isNull()) {
            cursor.removeSelectedText();
            continue;
        }
        // Given to the document: the layout never reads the file itself.
        document.addResource(QTextDocument::ImageResource, QUrl(it->format.name()), image);
        QSizeF size(it->format.width(), it->format.height());
        if (size.width() <= 0 || size.height() <= 0) size = image.size();
        if (size.width() <= kColumnPixels) continue;
        QTextImageFormat format = it->format;
        format.setWidth(kColumnPixels);
        format.setHeight(size.height() * kColumnPixels / size.width());
        cursor.setCharFormat(format);
    }
}

// pandoc's HTML as the layout reads it: table cells ruled and padded, and a
// picture's size given in inches (which the layout does not read) as pixels.
QString forLayout(QString html) {
    static const QRegularExpression table(QStringLiteral("<table(?=[\\s>])"));
    html.replace(table, QStringLiteral(R"(<table border="1" cellspacing="0" cellpadding="4")"));
    static const QRegularExpression inches(
        QStringLiteral(R"(style="width:([0-9.]+)in;height:([0-9.]+)in")"));
    QString out;
    qsizetype from = 0;
    for (auto it = inches.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += QStringView(html).mid(from, match.capturedStart() - from);
        out += QStringLiteral(R"(width="%1" height="%2")")
                   .arg(qRound(match.captured(1).toDouble() * 96))
                   .arg(qRound(match.captured(2).toDouble() * 96));
        from = match.capturedEnd();
    }
    out += QStringView(html).mid(from);
    return out;
}

// A converted document laid out as pages; no document when its HTML cannot be read or holds nothing.
PagedPreview::Pages formattedPages(const RichDocumentHtml::Converted& converted, const QFont& font,
                                   const PagedPreview::Search& search) {
    QFile file(QString::fromStdString(converted.html.string()));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QTextDocument document;
    document.setDefaultFont(font);
    document.setBaseUrl(QUrl::fromLocalFile(QString::fromStdString(converted.html.parent_path().string()) + '/'));
    document.setHtml(forLayout(QString::fromUtf8(file.readAll())));
    ownPicturesOnly(document, converted.folder);
    if (document.isEmpty()) return {};
    PagedPreview::Pages pages = textPages(document, search);
    pages.formatted = pages.document != nullptr;
    return pages;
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
        const QFont textFont = font.font ? *font.font : readersFont();
        // A Word, OpenDocument or RTF document keeps its formatting once
        // converted; until then, and should that fail, its plain text shows.
        RichDocumentHtml& converter = RichDocumentHtml::shared();
        const bool formats = converter.converts(path);
        if (formats) {
            if (const auto converted = converter.cached(path)) {
                Pages pages = formattedPages(*converted, textFont, search);
                if (pages.document) return pages;
            }
        }
        std::optional<std::string> text = documentText(path);
        if (!text && !formats) return {};
        bool cut = false;
        const auto plainPages = [&](const std::function<void(Pages)>& plainEarly) {
            if (!text) return Pages{};
            return inStages(*text, plainEarly, [&](std::string_view shown, bool cutShort) {
                cut = cutShort;
                QTextDocument document;
                document.setDefaultFont(textFont);
                document.setPlainText(QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size())));
                if (cutShort) appendStopNote(document, shown.size());
                return textPages(document, search);
            });
        };
        if (!formats) return plainPages(early);
        // Shown at once, while pandoc works.
        Pages plain;
        if (early) {
            plain = plainPages([&](Pages first) {
                first.partial = true;
                early(std::move(first));
            });
            // Too long to be converted whole: the plain text it stays.
            if (cut) return plain;
            if (plain.document) {
                Pages shown = plain;
                shown.partial = true;
                early(std::move(shown));
            }
        }
        if (const auto converted = converter.convert(path)) {
            Pages pages = formattedPages(*converted, textFont, search);
            if (pages.document) return pages;
        }
        return early ? plain : plainPages({});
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
    formatted_ = false;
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
    formatted_ = pages.formatted;
    document_ = std::move(pages.document);
    found_ = std::move(pages.found);
    ++documentSerial_;
    view_->setDocument(document_);
    stack_->setCurrentWidget(view_);
    if (window() && window()->isActiveWindow() && !QApplication::focusWidget()) view_->setFocus();
    applyHighlights();
}

void PagedPreview::showRest(Pages pages) {
    // More may follow still: a document's formatted pages after its plain text.
    partialShown_ = pages.partial;
    // Should the whole fail where its first pages did not, the first pages
    // stay; so do pages that are shown already (a document not converted).
    if (!pages.document || pages.document == document_) return;
    formatted_ = pages.formatted;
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
