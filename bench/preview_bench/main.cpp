// The paged previews on large files, as the window meets them: a 1,000-page
// PDF and a 40 MB text file, each shown with two search terms; then a 20-page
// Word and OpenDocument file (headings, lists, emphasis, tables, pictures),
// first with an empty document cache and then with the cache that run left,
// each until its last layout is shown, and the cache's size. For each run
// it prints the time until the first page is drawn, the time until all the
// matches are found (for text: in all its pages), and the longest the main
// thread went without turning its event loop (a ticker every millisecond
// measures the gaps): as the clock saw it, less the time the system kept the
// thread waiting for a processor (a busy machine preempts it for tens of
// milliseconds at a time, which no program can help), and the processor time
// the thread itself spent in its longest gap; then the medians of all runs.
// An idle main thread's gaps come first, the floor of this machine:
//   preview_bench [RUNS]        (default 5)
//   preview_bench --smoke       one run on a 20-page PDF, a 1 MB text file and
//                               the two documents, only to see that it runs
//   preview_bench RUNS --documents   only the two documents
// The documents are made with pandoc; without it they are left out, and said so.
#include "ui/preview/fitting_pdf_view.h"
#include "ui/preview/paged_preview.h"

#include "base/child_process.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <vector>

using namespace orvane;

namespace {

constexpr int kPdfPages = 1000;
constexpr qint64 kTextBytes = 40'000'000;

QString makePdf(const QString& path, int pages) {
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QPageSize::Letter));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    painter.setFont(QFont("DejaVu Sans", 11));
    for (int page = 0; page < pages; ++page) {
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

QString makeText(const QString& path, qint64 bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    QByteArray block;
    for (int line = 0; block.size() < (1 << 20); ++line)
        block += QString("Line %1 of the ledger: receipts, costs, the harbour and the tide.\n").arg(line).toUtf8();
    for (qint64 written = 0; written < bytes; written += block.size()) file.write(block);
    return path;
}

constexpr int kDocumentPages = 20;

// A document of about `pages` pages in pandoc's Markdown: on each page a
// heading, emphasis, a list, a table and, on every fifth, a picture.
QString makeDocument(const QString& path, int pages, const QString& picture) {
    QString markdown;
    for (int page = 0; page < pages; ++page) {
        markdown += QString("# Harbour ledger, part %1\n\n").arg(page + 1);
        for (int paragraph = 0; paragraph < 4; ++paragraph)
            markdown += QString("The *tide* of part %1 rose over the **harbour** wall, paragraph %2: receipts, costs "
                                "and the accounts of the boats moored there were written down, one by one, as the "
                                "water came in and went out again over the stones of the quay.\n\n")
                            .arg(page + 1)
                            .arg(paragraph + 1);
        markdown += "- the north berth\n- the south berth\n- the slipway\n\n";
        markdown += "| Berth | Tide | Boats |\n|---|---|---|\n";
        for (int row = 0; row < 6; ++row) markdown += QString("| Berth %1 | %2.%3 m | %4 |\n").arg(row).arg(row + 2).arg(page % 10).arg(row * 3);
        markdown += "\n";
        if (page % 5 == 0) markdown += QString("![The quay at low tide](%1)\n\n").arg(picture);
    }
    const QString source = path + ".md";
    QFile file(source);
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(markdown.toUtf8());
    file.close();
    ChildProcessRequest request;
    request.executable = "pandoc";
    request.arguments = {"--from=markdown", source.toStdString(), "--output=" + path.toStdString()};
    request.timeoutSeconds = 120;
    return runChildProcess(request).succeeded() ? path : QString();
}

qint64 folderBytes(const QString& folder) {
    qint64 bytes = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) bytes += it.nextFileInfo().size();
    return bytes;
}

struct Figures {
    double shownMs = 0;
    double matchedMs = 0;
    double laidOutMs = 0;
    double longestBlockMs = 0;
    double longestOwnBlockMs = 0;
    double longestBusyMs = 0;
};

// Nanoseconds of processor time the calling thread has used.
qint64 threadTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<qint64>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Nanoseconds the calling thread has so far spent ready to run but waiting
// for a processor; 0 where the system does not say.
qint64 waitedForProcessor() {
    std::ifstream stat("/proc/thread-self/schedstat");
    long long running = 0, waiting = 0;
    return stat >> running >> waiting ? waiting : 0;
}

// Every gap between a 1 ms ticker's turns is time the main thread spent elsewhere.
struct Ticker {
    Ticker() {
        clock.start();
        last = clock.nsecsElapsed();
        lastWaited = waitedForProcessor();
        lastBusy = threadTime();
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            const qint64 waited = waitedForProcessor();
            const qint64 busy = threadTime();
            longest = std::max(longest, now - last);
            longestOwn = std::max(longestOwn, now - last - (waited - lastWaited));
            longestBusy = std::max(longestBusy, busy - lastBusy);
            last = now;
            lastWaited = waited;
            lastBusy = busy;
        });
        timer.start();
    }
    QElapsedTimer clock;
    QTimer timer;
    qint64 last = 0;
    qint64 lastWaited = 0;
    qint64 longest = 0;
    qint64 longestOwn = 0;
    qint64 lastBusy = 0;
    qint64 longestBusy = 0;
    std::string text() const {
        char line[160];
        std::snprintf(line, sizeof line, "%.1f ms (%.1f ms less waits for a processor, %.1f ms busy)", longest / 1e6,
                      longestOwn / 1e6, longestBusy / 1e6);
        return line;
    }
};

Figures measure(const QString& path, PreviewKind kind) {
    PreviewRequest request;
    request.record.id = 1;
    request.record.path = path.toStdString();
    request.record.name = "bench";
    request.searchTerms = {"harbour", "tide"};
    Ticker ticker;
    QElapsedTimer& clock = ticker.clock;
    Figures figures;
    PagedPreview preview(request, PreviewServices{}, kind);
    preview.resize(900, 800);
    preview.show();
    // The first page drawn from its rendered bitmap.
    if (!QTest::qWaitFor([&] { return preview.view()->spreadDrawn() || preview.failed(); }, 600'000))
        std::printf("the pages did not come\n");
    figures.shownMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (!QTest::qWaitFor(
            [&] { return !preview.isLoading() && !preview.searching() && !preview.view()->matches().empty(); }, 600'000))
        std::printf("no matches came\n");
    figures.matchedMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    // A document's formatted pages may follow its plain ones.
    if (!QTest::qWaitFor([&] { return !preview.isLoading(); }, 600'000)) std::printf("the last layout did not come\n");
    figures.laidOutMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    // Turning pages: each drawn from the cache or rendered once.
    for (int i = 0; i < 10; ++i) {
        preview.view()->turnPage(true);
        QTest::qWait(100);
    }
    ticker.timer.stop();
    figures.longestBlockMs = static_cast<double>(ticker.longest) / 1e6;
    figures.longestOwnBlockMs = static_cast<double>(ticker.longestOwn) / 1e6;
    figures.longestBusyMs = static_cast<double>(ticker.longestBusy) / 1e6;
    return figures;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // The document cache is this run's own.
    QTemporaryDir cacheHome;
    qputenv("XDG_CACHE_HOME", cacheHome.path().toUtf8());
    const QString documentCache = cacheHome.filePath("Orvane/documents");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    const int runs = smoke ? 1 : argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const bool documentsOnly = argc > 2 && std::strcmp(argv[2], "--documents") == 0;
    const int pages = smoke || documentsOnly ? 20 : kPdfPages;
    const qint64 bytes = smoke || documentsOnly ? 1'000'000 : kTextBytes;
    QTemporaryDir folder;
    std::printf("preview_bench: making a %d-page PDF and a %lld-byte text file\n", pages, static_cast<long long>(bytes));
    const QString pdf = makePdf(folder.filePath("ledger.pdf"), pages);
    const QString text = makeText(folder.filePath("ledger.txt"), bytes);
    struct Case {
        std::string name;
        QString path;
        PreviewKind kind;
        bool emptyCache = false;  // a document: its cache emptied before each run
    };
    std::vector<Case> cases;
    if (!documentsOnly)
        cases = {Case{"pdf-1000-pages", pdf, PreviewKind::pdf}, Case{"text-40MB", text, PreviewKind::richText}};
    QImage picture(800, 500, QImage::Format_RGB32);
    picture.fill(QColor(70, 110, 160));
    const QString picturePath = folder.filePath("quay.png");
    picture.save(picturePath);
    for (const char* ext : {"docx", "odt"}) {
        const QString path = makeDocument(folder.filePath(QString("ledger.") + ext), kDocumentPages, picturePath);
        if (path.isEmpty()) {
            std::printf("no %s: pandoc could not make one here\n", ext);
            continue;
        }
        cases.push_back(Case{std::string(ext) + "-20-pages", path, PreviewKind::richText, true});
        cases.push_back(Case{std::string(ext) + "-20-pages-cached", path, PreviewKind::richText, false});
    }
    {
        // The floor: the longest gaps of an idle main thread on this machine.
        Ticker idle;
        const int idleMs = smoke ? 100 : 3000;
        QTest::qWait(idleMs);
        std::printf("idle main thread, %.1f s: longest block %s\n", idleMs / 1000.0, idle.text().c_str());
    }
    for (const Case& c : cases) {
        std::vector<double> shown, matched, laidOut, blocked, own, busy;
        for (int run = 0; run < runs; ++run) {
            if (c.emptyCache) QDir(documentCache).removeRecursively();
            const Figures f = measure(c.path, c.kind);
            std::printf("%s run %d: first page %.0f ms, matches %.0f ms, last layout %.0f ms, longest main-thread "
                        "block %.1f ms (%.1f ms less waits for a processor, %.1f ms busy)\n",
                        c.name.c_str(), run + 1, f.shownMs, f.matchedMs, f.laidOutMs, f.longestBlockMs, f.longestOwnBlockMs,
                        f.longestBusyMs);
            shown.push_back(f.shownMs);
            matched.push_back(f.matchedMs);
            laidOut.push_back(f.laidOutMs);
            blocked.push_back(f.longestBlockMs);
            own.push_back(f.longestOwnBlockMs);
            busy.push_back(f.longestBusyMs);
        }
        std::printf("%s median: first page %.0f ms, matches %.0f ms, last layout %.0f ms, longest main-thread "
                    "block %.1f ms (%.1f ms less waits for a processor, %.1f ms busy)\n",
                    c.name.c_str(), median(shown), median(matched), median(laidOut), median(blocked), median(own),
                    median(busy));
        if (c.emptyCache) std::printf("%s: document cache %lld bytes\n", c.name.c_str(), folderBytes(documentCache));
    }
    return 0;
}
