#pragma once
// Finding search terms in paged documents, off the main thread. A search
// reads each page's text once, looks for every term case-insensitively in it
// and orders the occurrences by page and from the top down. When none is
// found, the passage that made the file a search hit is looked for by its
// runs of words in the texts already read. A newer search makes the older one
// stop and its result is never delivered.
//
// The PDF library lets one thread at a time into it, so a document shown in
// the window is opened as a PagedDocument: its pages' sizes are read where it
// is opened, and it is drawn, searched and closed on workers, never on the
// window's thread.

#include "library/paged_rules.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QPdfDocument;

namespace orvane {

// Where a document comes from: a file, or the bytes of a PDF made in memory
// (text laid out as pages). Cheap to copy; the bytes are shared.
struct PdfSource {
    QString path;
    QByteArray bytes;
    // A new instance of the document, living on the calling thread; absent
    // when it cannot be opened.
    std::unique_ptr<QPdfDocument> open() const;
};

// A document as the paged view shows it: usable from any thread (its PDF is
// closed on a worker when the last user lets it go), with its pages' sizes.
struct PagedDocument {
    std::shared_ptr<QPdfDocument> pdf;
    std::vector<QSizeF> pageSizes;  // in points
    PdfSource source;
    // Pages of its PDF being drawn: a search lets them into the PDF library first.
    std::shared_ptr<std::atomic<int>> drawing = std::make_shared<std::atomic<int>>(0);
    int pageCount() const { return static_cast<int>(pageSizes.size()); }
    QSizeF pageSize(int page) const;
    // The pages whose sizes were read; the others are taken to be the size of the last of them.
    int sizesRead = 0;
    // Opens the source on the calling thread, reading the sizes of its first
    // `sizesRead` pages (all when negative); absent when it cannot be opened.
    static std::shared_ptr<const PagedDocument> open(PdfSource source, int sizesRead = -1);
    // The same document with every page's size read, on the calling thread.
    std::shared_ptr<const PagedDocument> withAllSizes() const;
};

// One occurrence: its page, its boxes in page points (origin top left), its
// line for the match list and the page's own label (empty when it has none).
struct PdfMatch {
    int page = -1;
    QList<QRectF> boxes;
    PdfMatchRules::ContextLine context;
    std::string pageLabel;
};

struct PdfFindResult {
    std::vector<PdfMatch> matches;  // in stepping order
    bool passage = false;           // the one match is the passage, not the terms
};

// The text of a document's pages as a search reads it.
class PageTexts {
public:
    virtual ~PageTexts() = default;
    virtual int pageCount() const = 0;
    virtual QString text(int page) = 0;
    // The boxes of `length` characters from `start` of the page's text, in
    // points from the page's top left corner.
    virtual QList<QRectF> boxes(int page, int start, int length) = 0;
    virtual std::string label(int page) = 0;
};

class PdfFinder : public QObject {
public:
    explicit PdfFinder(QObject* parent = nullptr);
    ~PdfFinder() override;

    // Matches found are handed over in batches at most this often.
    static constexpr int kBatchMillis = 150;

    // Looks for `terms` in the document (and, when none occurs, for `passage`)
    // on a worker. The terms' matches go to `found` in batches as pages are
    // read, in stepping order (each batch follows the one before); then the
    // whole result goes to `done`. Both run on the main thread, and neither
    // once find or cancel has been called again or the finder is gone.
    void find(std::shared_ptr<const PagedDocument> document, std::vector<std::string> terms, std::optional<std::string> passage,
              std::function<void(std::vector<PdfMatch>)> found, std::function<void(PdfFindResult)> done);
    void cancel();
    // A search is under way.
    bool busy() const { return busy_; }

    // The search itself, on the calling thread; stops early when `stop` turns
    // true. `onPage` sees each page's matches of the terms as they are found.
    static PdfFindResult search(PageTexts& pages, const std::vector<std::string>& terms,
                                const std::optional<std::string>& passage, const std::atomic<bool>& stop,
                                const std::function<void(const std::vector<PdfMatch>&)>& onPage = {});
    static PdfFindResult search(QPdfDocument& document, const std::vector<std::string>& terms,
                                const std::optional<std::string>& passage, const std::atomic<bool>& stop,
                                const std::function<void(const std::vector<PdfMatch>&)>& onPage = {});

private:
    std::shared_ptr<std::atomic<bool>> stop_;
    std::uint64_t generation_ = 0;
    bool busy_ = false;
};

}  // namespace orvane
