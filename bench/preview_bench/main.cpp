// The paged previews on large files, as the window meets them: a 1,000-page
// PDF and a 40 MB text file, each shown with two search terms. For each run
// it prints the time until the first page is shown, the time until the
// matches are found, and the longest the main thread went without turning
// its event loop (a ticker every millisecond measures the gaps), then the
// medians of all runs:
//   preview_bench [RUNS]        (default 5)
#include "ui/preview/fitting_pdf_view.h"
#include "ui/preview/paged_preview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace orvane;

namespace {

constexpr int kPdfPages = 1000;
constexpr qint64 kTextBytes = 40'000'000;

QString makePdf(const QString& path) {
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QPageSize::Letter));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    painter.setFont(QFont("DejaVu Sans", 11));
    for (int page = 0; page < kPdfPages; ++page) {
        if (page > 0) writer.newPage();
        for (int line = 0; line < 40; ++line) {
            const bool hit = (page * 40 + line) % 97 == 0;
            painter.drawText(QPointF(60, 60 + line * 17),
                             hit ? QString("Line %1: the harbour ledger records the tide of page %2.").arg(line).arg(page)
                                 : QString("Line %1: receipts, costs and the accounts of page %2.").arg(line).arg(page));
        }
    }
    painter.end();
    return path;
}

QString makeText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    QByteArray block;
    for (int line = 0; block.size() < (1 << 20); ++line)
        block += QString("Line %1 of the ledger: receipts, costs, the harbour and the tide.\n").arg(line).toUtf8();
    for (qint64 written = 0; written < kTextBytes; written += block.size()) file.write(block);
    return path;
}

struct Figures {
    double shownMs = 0;
    double matchedMs = 0;
    double longestBlockMs = 0;
};

Figures measure(const QString& path, PreviewKind kind) {
    PreviewRequest request;
    request.record.id = 1;
    request.record.path = path.toStdString();
    request.record.name = "bench";
    request.searchTerms = {"harbour", "tide"};
    // The ticker: every gap between its turns is time the main thread spent elsewhere.
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    ticker.start();
    Figures figures;
    PagedPreview preview(request, PreviewServices{}, kind);
    preview.resize(900, 800);
    preview.show();
    if (!QTest::qWaitFor([&] { return preview.document() != nullptr || preview.failed(); }, 600'000))
        std::printf("the pages did not come\n");
    // The first page drawn.
    preview.view()->viewport()->repaint();
    figures.shownMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (!QTest::qWaitFor([&] { return !preview.searching() && !preview.view()->matches().empty(); }, 600'000))
        std::printf("no matches came\n");
    figures.matchedMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    // Turning pages: each drawn from the cache or rendered once.
    for (int i = 0; i < 10; ++i) {
        preview.view()->turnPage(true);
        preview.view()->viewport()->repaint();
        QTest::qWait(100);
    }
    ticker.stop();
    figures.longestBlockMs = static_cast<double>(longest) / 1e6;
    return figures;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir folder;
    std::printf("preview_bench: making a %d-page PDF and a %lld-byte text file\n", kPdfPages,
                static_cast<long long>(kTextBytes));
    const QString pdf = makePdf(folder.filePath("ledger.pdf"));
    const QString text = makeText(folder.filePath("ledger.txt"));
    struct Case {
        const char* name;
        QString path;
        PreviewKind kind;
    };
    for (const Case& c : {Case{"pdf-1000-pages", pdf, PreviewKind::pdf}, Case{"text-40MB", text, PreviewKind::richText}}) {
        std::vector<double> shown, matched, blocked;
        for (int run = 0; run < runs; ++run) {
            const Figures f = measure(c.path, c.kind);
            std::printf("%s run %d: first page %.0f ms, matches %.0f ms, longest main-thread block %.1f ms\n", c.name,
                        run + 1, f.shownMs, f.matchedMs, f.longestBlockMs);
            shown.push_back(f.shownMs);
            matched.push_back(f.matchedMs);
            blocked.push_back(f.longestBlockMs);
        }
        std::printf("%s median: first page %.0f ms, matches %.0f ms, longest main-thread block %.1f ms\n", c.name,
                    median(shown), median(matched), median(blocked));
    }
    return 0;
}
