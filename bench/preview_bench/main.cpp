// The paged previews on large files, as the window meets them: a 1,000-page
// PDF and a 40 MB text file, each shown with two search terms. For each run
// it prints the time until the first page is drawn, the time until all the
// matches are found (for text: in all its pages), and the longest the main
// thread went without turning its event loop (a ticker every millisecond
// measures the gaps): as the clock saw it, less the time the system kept the
// thread waiting for a processor (a busy machine preempts it for tens of
// milliseconds at a time, which no program can help), and the processor time
// the thread itself spent in its longest gap; then the medians of all runs.
// An idle main thread's gaps come first, the floor of this machine:
//   preview_bench [RUNS]        (default 5)
//   preview_bench --smoke       one run on a 20-page PDF and a 1 MB text file,
//                               only to see that it runs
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

struct Figures {
    double shownMs = 0;
    double matchedMs = 0;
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
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    const int runs = smoke ? 1 : argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int pages = smoke ? 20 : kPdfPages;
    const qint64 bytes = smoke ? 1'000'000 : kTextBytes;
    QTemporaryDir folder;
    std::printf("preview_bench: making a %d-page PDF and a %lld-byte text file\n", pages, static_cast<long long>(bytes));
    const QString pdf = makePdf(folder.filePath("ledger.pdf"), pages);
    const QString text = makeText(folder.filePath("ledger.txt"), bytes);
    struct Case {
        const char* name;
        QString path;
        PreviewKind kind;
    };
    {
        // The floor: the longest gaps of an idle main thread on this machine.
        Ticker idle;
        const int idleMs = smoke ? 100 : 3000;
        QTest::qWait(idleMs);
        std::printf("idle main thread, %.1f s: longest block %s\n", idleMs / 1000.0, idle.text().c_str());
    }
    for (const Case& c : {Case{"pdf-1000-pages", pdf, PreviewKind::pdf}, Case{"text-40MB", text, PreviewKind::richText}}) {
        std::vector<double> shown, matched, blocked, own, busy;
        for (int run = 0; run < runs; ++run) {
            const Figures f = measure(c.path, c.kind);
            std::printf("%s run %d: first page %.0f ms, matches %.0f ms, longest main-thread block %.1f ms "
                        "(%.1f ms less waits for a processor, %.1f ms busy)\n",
                        c.name, run + 1, f.shownMs, f.matchedMs, f.longestBlockMs, f.longestOwnBlockMs, f.longestBusyMs);
            shown.push_back(f.shownMs);
            matched.push_back(f.matchedMs);
            blocked.push_back(f.longestBlockMs);
            own.push_back(f.longestOwnBlockMs);
            busy.push_back(f.longestBusyMs);
        }
        std::printf("%s median: first page %.0f ms, matches %.0f ms, longest main-thread block %.1f ms "
                    "(%.1f ms less waits for a processor, %.1f ms busy)\n",
                    c.name, median(shown), median(matched), median(blocked), median(own), median(busy));
    }
    return 0;
}
