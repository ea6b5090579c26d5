// The list and icon views over 50,000 records: the table model's data calls for one
// screen of rows (every role the row delegate reads), and painting that screen
// whole. Records are generated; thumbnails come from a maker that never makes
// one, so the type icons are what is drawn, as while thumbnails are pending.
#include "ui/files/icon_grid_view.h"
#include "ui/files/record_list_view.h"
#include "ui/files/record_table_model.h"
#include "ui/files/thumbnail_cache.h"

#include "base/key_value_store.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <benchmark/benchmark.h>

namespace {

using namespace orvane;

constexpr int kRecords = 50'000;
constexpr int kScreenRows = 40;  // about a 900-pixel-high window at the default text size

class NoMaker final : public ThumbnailMaker {
public:
    std::optional<QImage> make(const std::string&, int) override { return std::nullopt; }
};

std::vector<RecordItem> generated() {
    static const char* words[] = {"report", "invoice", "notes", "draft", "summary", "photo", "minutes", "plan"};
    static const char* kinds[] = {"PDF document", "Plain text", "Markdown", "Word document"};
    static const char* extensions[] = {".pdf", ".txt", ".md", ".docx"};
    std::vector<RecordItem> records;
    records.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i) {
        RecordItem r;
        r.id = i;
        r.name = std::string(words[i % 8]) + " " + words[(i / 8) % 8] + " " + std::to_string(i) + extensions[i % 4];
        r.diskName = r.name;
        r.path = "/home/ada/Documents/Folder " + std::to_string(i % 97) + "/" + r.name;
        r.kind = kinds[i % 4];
        r.size = 1000 + i * 37;
        r.modified = 1'700'000'000 + i * 60.0;
        r.created = r.modified - 86'400;
        if (i % 5 == 0) r.tags = {"work"};
        if (i % 3 == 0) r.matchKind = MatchKind::meaning;
        records.push_back(std::move(r));
    }
    return records;
}

struct Fixture {
    MemoryKeyValueStore settings;
    ViewOptions options{settings};
    ThumbnailCache thumbnails{std::make_shared<NoMaker>()};
    RecordListView view{options, thumbnails, settings};
    Fixture() {
        view.setRecords(generated());
        view.resize(1400, kScreenRows * 22 + 24);
    }
};

Fixture& fixture() {
    static Fixture* f = new Fixture;
    return *f;
}

void setSearch(Fixture& f, bool search) {
    f.view.setSearch(search ? std::vector<std::string>{"report", "notes"} : std::vector<std::string>{}, false, "");
}

// What the delegate asks of each cell while it paints, for one screen in the middle of the list.
void BM_ScreenDataCalls(benchmark::State& state) {
    Fixture& f = fixture();
    setSearch(f, state.range(0) != 0);
    const RecordTableModel& model = f.view.tableModel();
    const int first = kRecords / 2;
    static const int roles[] = {RecordTableModel::RecordRole, RecordTableModel::TintRole, Qt::DisplayRole,
                                RecordTableModel::NameStyleRole, RecordTableModel::MeaningMatchRole,
                                RecordTableModel::HighlightRole, Qt::FontRole};
    for (auto _ : state) {
        for (int row = first; row < first + kScreenRows; ++row) {
            for (int column = 0; column < RecordTableModel::kColumnCount; ++column) {
                const QModelIndex index = model.index(row, column);
                for (int role : roles) {
                    if (column != RecordTableModel::title && role >= RecordTableModel::NameStyleRole) continue;
                    benchmark::DoNotOptimize(model.data(index, role));
                }
            }
        }
    }
    state.SetLabel(state.range(0) ? "search" : "scope");
}
BENCHMARK(BM_ScreenDataCalls)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One whole screen drawn into an image, scrolled to the middle.
void BM_ScreenPaint(benchmark::State& state) {
    Fixture& f = fixture();
    setSearch(f, state.range(0) != 0);
    f.view.scrollTo(f.view.tableModel().index(kRecords / 2, 0));
    QImage image(f.view.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        f.view.render(&painter);
    }
    state.SetLabel(state.range(0) ? "search" : "scope");
}
BENCHMARK(BM_ScreenPaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Re-ordering all records by name in file-manager order, as a header click does.
void BM_SortByName(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        f.view.sortByColumn(state.range(0) % 2 ? RecordTableModel::size : RecordTableModel::title, Qt::AscendingOrder);
    }
}
BENCHMARK(BM_SortByName)->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond);

struct GridFixture {
    MemoryKeyValueStore settings;
    ViewOptions options{settings};
    ThumbnailCache thumbnails{std::make_shared<NoMaker>()};
    RecordIconView view{options, thumbnails, settings};
    std::vector<RecordItem> records = generated();
    GridFixture() {
        view.setRecords(records);
        view.resize(1400, kScreenRows * 22 + 24);
        view.setSelectedRecordIDs({kRecords / 2});  // scrolls to the middle
    }
};

GridFixture& gridFixture() {
    static GridFixture* f = new GridFixture;
    return *f;
}

// One whole screen of the icon grid, scrolled to the middle.
void BM_GridScreenPaint(benchmark::State& state) {
    GridFixture& f = gridFixture();
    f.view.setSearch(state.range(0) ? std::vector<std::string>{"report", "notes"} : std::vector<std::string>{}, false,
                     "");
    QImage image(f.view.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        f.view.render(&painter);
    }
    state.SetLabel(state.range(0) ? "search" : "scope");
}
BENCHMARK(BM_GridScreenPaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Handing the grid all records again, as every scope change does.
void BM_GridSetRecords(benchmark::State& state) {
    GridFixture& f = gridFixture();
    for (auto _ : state) f.view.setRecords(f.records);
}
BENCHMARK(BM_GridSetRecords)->Unit(benchmark::kMillisecond);

// A lasso drawn across a whole screen: the cells it meets are found by position.
void BM_GridLassoScreen(benchmark::State& state) {
    GridFixture& f = gridFixture();
    f.view.verticalScrollBar()->setValue(f.view.verticalScrollBar()->maximum() / 2);
    QWidget* viewport = f.view.viewport();
    const QPoint from(2, 2);
    const QPoint to(viewport->width() - 2, viewport->height() - 2);
    for (auto _ : state) {
        QMouseEvent press(QEvent::MouseButtonPress, from, viewport->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(viewport, &press);
        QMouseEvent move(QEvent::MouseMove, to, viewport->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, to, viewport->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(viewport, &release);
    }
    benchmark::DoNotOptimize(f.view.selectedRecordIDs().size());
}
BENCHMARK(BM_GridLassoScreen)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
