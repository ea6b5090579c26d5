#include "ui/preview/pdf_finder.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

namespace orvane {

std::unique_ptr<QPdfDocument> PdfSource::open() const {
    auto document = std::make_unique<QPdfDocument>();
    if (!bytes.isEmpty()) {
        // The buffer is the document's child, so it lives (and moves between threads) with it.
        auto* buffer = new QBuffer(document.get());
        buffer->setData(bytes);
        buffer->open(QIODevice::ReadOnly);
        document->load(buffer);
    } else if (!path.isEmpty()) {
        document->load(path);
    } else {
        return nullptr;
    }
    if (document->status() != QPdfDocument::Status::Ready || document->pageCount() <= 0) return nullptr;
    return document;
}

namespace {

// A page's text with its whitespace runs made single spaces, and where each
// character of it lies in the page's own text, so that a phrase broken over
// lines is still found.
struct FlatText {
    QString text;
    std::vector<int> at;
};

bool isBlank(QChar c) { return c.isSpace() || c == QChar(0xFFFE) || c == QChar(0x00A0); }

FlatText flatten(const QString& page) {
    FlatText flat;
    flat.text.reserve(page.size());
    flat.at.reserve(static_cast<std::size_t>(page.size()));
    bool inRun = false;
    for (int i = 0; i < page.size(); ++i) {
        if (isBlank(page[i])) {
            if (!inRun) {
                flat.text.append(QChar(' '));
                flat.at.push_back(i);
            }
            inRun = true;
        } else {
            flat.text.append(page[i]);
            flat.at.push_back(i);
            inRun = false;
        }
    }
    return flat;
}

QString flattenNeedle(const std::string& term) { return flatten(QString::fromStdString(term).trimmed()).text; }

PdfMatch matchAt(PageTexts& pages, int page, const QString& pageText, const FlatText& flat, int flatStart,
                 int flatLength) {
    const int start = flat.at[static_cast<std::size_t>(flatStart)];
    const int end = flat.at[static_cast<std::size_t>(flatStart + flatLength - 1)] + 1;
    PdfMatch match;
    match.page = page;
    match.boxes = pages.boxes(page, start, end - start);
    const int from = std::max(0, start - PdfMatchRules::kContextCharacters);
    match.context = PdfMatchRules::contextLine(pageText.mid(from, start - from).toStdString(),
                                               pageText.mid(start, end - start).toStdString(),
                                               pageText.mid(end, PdfMatchRules::kContextCharacters).toStdString());
    return match;
}

double bottomOf(const PdfMatch& match) {
    double bottom = 0;
    for (const QRectF& box : match.boxes) bottom = std::max(bottom, box.bottom());
    return bottom;
}

// The pages of a PDF: each call reads the page through the PDF library,
// which lets other threads in again between calls.
class PdfPageTexts : public PageTexts {
public:
    explicit PdfPageTexts(QPdfDocument& document, const std::atomic<int>* drawing = nullptr)
        : document_(document), drawing_(drawing) {}
    int pageCount() const override { return document_.pageCount(); }
    QString text(int page) override {
        waitForDrawing();
        return document_.getAllText(page).text();
    }
    QList<QRectF> boxes(int page, int start, int length) override {
        waitForDrawing();
        QList<QRectF> boxes;
        for (const QPolygonF& polygon : document_.getSelectionAtIndex(page, start, length).bounds())
            boxes.append(polygon.boundingRect());
        return boxes;
    }
    std::string label(int page) override { return document_.pageLabel(page).toStdString(); }

private:
    // The library lets one thread in at a time and favours none: pages being
    // drawn go first, so a search never keeps the window's pages waiting.
    void waitForDrawing() const {
        for (int waited = 0; drawing_ && *drawing_ > 0 && waited < kMaxWaitMillis; ++waited) QThread::msleep(1);
    }
    static constexpr int kMaxWaitMillis = 200;
    QPdfDocument& document_;
    const std::atomic<int>* drawing_;
};

}  // namespace

QSizeF PagedDocument::pageSize(int page) const {
    return page >= 0 && page < pageCount() ? pageSizes[static_cast<std::size_t>(page)] : QSizeF();
}

std::shared_ptr<const PagedDocument> PagedDocument::open(PdfSource source, int sizesRead) {
    std::unique_ptr<QPdfDocument> pdf = source.open();
    if (!pdf) return nullptr;
    auto document = std::make_shared<PagedDocument>();
    const int count = pdf->pageCount();
    const int read = sizesRead < 0 ? count : std::clamp(sizesRead, 1, count);
    document->pageSizes.reserve(static_cast<std::size_t>(count));
    for (int page = 0; page < read; ++page) document->pageSizes.push_back(pdf->pagePointSize(page));
    document->pageSizes.resize(static_cast<std::size_t>(count), document->pageSizes.back());
    document->sizesRead = read;
    // Belonging to no thread, it is used and closed on whichever needs it;
    // closing waits for the PDF library, so it never happens on the window's thread.
    pdf->moveToThread(nullptr);
    document->pdf = std::shared_ptr<QPdfDocument>(pdf.release(), [](QPdfDocument* closing) {
        const QCoreApplication* app = QCoreApplication::instance();
        // Off the window's thread it closes where it is, and so it does while the application ends.
        if (!app || QCoreApplication::closingDown() || QThread::currentThread() != app->thread()) {
            delete closing;
            return;
        }
        QThreadPool::globalInstance()->start([closing] { delete closing; });
    });
    document->source = std::move(source);
    return document;
}

std::shared_ptr<const PagedDocument> PagedDocument::withAllSizes() const {
    auto document = std::make_shared<PagedDocument>();
    document->pdf = pdf;
    document->drawing = drawing;
    document->source = source;
    document->pageSizes = pageSizes;
    for (int page = sizesRead; page < pageCount(); ++page)
        document->pageSizes[static_cast<std::size_t>(page)] = pdf->pagePointSize(page);
    document->sizesRead = pageCount();
    return document;
}

PdfFindResult PdfFinder::search(QPdfDocument& document, const std::vector<std::string>& terms,
                                const std::optional<std::string>& passage, const std::atomic<bool>& stop,
                                const std::function<void(const std::vector<PdfMatch>&)>& onPage) {
    PdfPageTexts pages(document);
    return search(pages, terms, passage, stop, onPage);
}

PdfFindResult PdfFinder::search(PageTexts& pages, const std::vector<std::string>& terms,
                                const std::optional<std::string>& passage, const std::atomic<bool>& stop,
                                const std::function<void(const std::vector<PdfMatch>&)>& onPage) {
    PdfFindResult result;
    std::vector<QString> needles;
    for (const std::string& term : terms) {
        QString needle = flattenNeedle(term);
        if (!needle.isEmpty()) needles.push_back(std::move(needle));
    }
    const int pageCount = pages.pageCount();
    // Each page is read once: the texts are kept for the passage while no term has been found.
    std::vector<QString> texts;
    const auto textOf = [&](int page) -> QString {
        if (static_cast<std::size_t>(page) < texts.size()) return texts[static_cast<std::size_t>(page)];
        QString text = pages.text(page);
        if (result.matches.empty() && static_cast<std::size_t>(page) == texts.size()) texts.push_back(text);
        return text;
    };
    if (!needles.empty()) {
        for (int page = 0; page < pageCount && !stop; ++page) {
            const QString text = textOf(page);
            if (text.isEmpty()) continue;
            const FlatText flat = flatten(text);
            // Term by term on each page: the stable order below keeps terms
            // in their order where two matches tie.
            std::vector<PdfMatch> found;
            for (const QString& needle : needles) {
                for (int at = flat.text.indexOf(needle, 0, Qt::CaseInsensitive); at >= 0;
                     at = flat.text.indexOf(needle, at + static_cast<int>(needle.size()), Qt::CaseInsensitive)) {
                    found.push_back(matchAt(pages, page, text, flat, at, static_cast<int>(needle.size())));
                }
            }
            if (found.empty()) continue;
            const std::string label = pages.label(page);
            // Pages are read in order, so ordering each page's matches orders them all.
            std::vector<PdfMatchRules::Spot> spots;
            spots.reserve(found.size());
            for (const PdfMatch& match : found) spots.push_back({match.page, bottomOf(match)});
            std::vector<PdfMatch> ordered;
            ordered.reserve(found.size());
            for (const std::size_t index : PdfMatchRules::order(spots)) {
                ordered.push_back(std::move(found[index]));
                ordered.back().pageLabel = label;
            }
            if (onPage) onPage(ordered);
            for (PdfMatch& match : ordered) result.matches.push_back(std::move(match));
            texts.clear();
            texts.shrink_to_fit();
        }
    }
    if (stop || !result.matches.empty()) return result;
    if (!passage) return result;
    const std::vector<std::string> phrases = PdfMatchRules::passagePhrases(*passage);
    if (phrases.empty()) return result;
    std::vector<QString> needlesOfPassage;
    for (const std::string& phrase : phrases) needlesOfPassage.push_back(flattenNeedle(phrase));
    std::vector<FlatText> flats;
    flats.reserve(static_cast<std::size_t>(pageCount));
    for (int page = 0; page < pageCount && !stop; ++page) flats.push_back(flatten(textOf(page)));
    // The phrases are tried in order, longest first.
    for (const QString& needle : needlesOfPassage) {
        for (int page = 0; page < static_cast<int>(flats.size()) && !stop; ++page) {
            const FlatText& flat = flats[static_cast<std::size_t>(page)];
            const int at = flat.text.indexOf(needle, 0, Qt::CaseInsensitive);
            if (at < 0) continue;
            result.matches.push_back(matchAt(pages, page, textOf(page), flat, at, static_cast<int>(needle.size())));
            result.matches.back().pageLabel = pages.label(page);
            result.passage = true;
            return result;
        }
    }
    return result;
}

PdfFinder::PdfFinder(QObject* parent) : QObject(parent) {}

PdfFinder::~PdfFinder() { cancel(); }

void PdfFinder::cancel() {
    if (stop_) *stop_ = true;
    stop_.reset();
    ++generation_;
    busy_ = false;
}

void PdfFinder::find(std::shared_ptr<const PagedDocument> document, std::vector<std::string> terms, std::optional<std::string> passage,
                     std::function<void(std::vector<PdfMatch>)> found, std::function<void(PdfFindResult)> done) {
    cancel();
    stop_ = std::make_shared<std::atomic<bool>>(false);
    busy_ = true;
    const std::uint64_t generation = generation_;
    QPointer<PdfFinder> self(this);
    // Runs on the main thread for the newest search of a living finder only.
    const auto deliver = [self, generation](std::function<void()> work) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, work = std::move(work)] {
                if (self && self->generation_ == generation) work();
            },
            Qt::QueuedConnection);
    };
    QThreadPool::globalInstance()->start([self, stop = stop_, deliver, document = std::move(document), terms = std::move(terms),
                                          passage = std::move(passage), found = std::move(found),
                                          done = std::move(done)]() mutable {
        // Matches go to the window as they are found, a batch at most every
        // kBatchMillis, so a long document shows its first matches at once.
        auto batch = std::make_shared<std::vector<PdfMatch>>();
        QElapsedTimer sinceBatch;
        sinceBatch.start();
        const auto flush = [&] {
            if (batch->empty()) return;
            deliver([found, batch] { found(std::move(*batch)); });
            batch = std::make_shared<std::vector<PdfMatch>>();
            sinceBatch.restart();
        };
        auto result = std::make_shared<PdfFindResult>();
        if (document && document->pdf) {
            PdfPageTexts pages(*document->pdf, document->drawing.get());
            *result = search(pages, terms, passage, *stop, [&](const std::vector<PdfMatch>& page) {
                batch->insert(batch->end(), page.begin(), page.end());
                if (sinceBatch.elapsed() >= kBatchMillis) flush();
            });
        }
        if (*stop) return;
        if (!result->passage) flush();
        deliver([self, result, done = std::move(done)] {
            self->busy_ = false;
            self->stop_.reset();
            done(std::move(*result));
        });
    });
}

}  // namespace orvane
