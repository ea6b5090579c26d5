#pragma once
// Finding search terms in a PDF, off the main thread. Each search opens its
// own instance of the document on a worker (the PDF library draws pages of
// the shown instance meanwhile), looks for every term case-insensitively,
// page by page, and orders the occurrences by page and from the top down.
// When none is found, the passage that made the file a search hit is looked
// for by its runs of words. A newer search makes the older one stop and its
// result is never delivered.

#include "library/paged_rules.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QRectF>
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

// One occurrence: its page, its boxes in page points (origin top left) and
// its line for the match list.
struct PdfMatch {
    int page = -1;
    QList<QRectF> boxes;
    PdfMatchRules::ContextLine context;
};

struct PdfFindResult {
    std::vector<PdfMatch> matches;  // in stepping order
    bool passage = false;           // the one match is the passage, not the terms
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
    void find(PdfSource source, std::vector<std::string> terms, std::optional<std::string> passage,
              std::function<void(std::vector<PdfMatch>)> found, std::function<void(PdfFindResult)> done);
    void cancel();
    // A search is under way.
    bool busy() const { return busy_; }

    // The search itself, on the calling thread; stops early when `stop` turns
    // true. `onPage` sees each page's matches of the terms as they are found.
    static PdfFindResult search(QPdfDocument& document, const std::vector<std::string>& terms,
                                const std::optional<std::string>& passage, const std::atomic<bool>& stop,
                                const std::function<void(const std::vector<PdfMatch>&)>& onPage = {});

private:
    std::shared_ptr<std::atomic<bool>> stop_;
    std::uint64_t generation_ = 0;
    bool busy_ = false;
};

}  // namespace orvane
