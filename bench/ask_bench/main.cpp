// An answer streamed into the Ask panel's turn view as the model writes it: the
// main thread's work for each piece (parse, redraw of the changed blocks, layout
// and paint of the turn) over a 1,400-token answer, and the time from the first
// piece to its word on screen. The answer is generated Markdown of the shape
// models write: paragraphs with emphasis, a bulleted list, a numbered list and a
// code block; a piece is one token of about four characters.
#include "ui/ask/answer_markdown_view.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace orvane;

constexpr int kAnswerTokens = 1'400;
constexpr int kPanelWidth = 420;   // the Ask panel's width beside the library
constexpr int kShownHeight = 640;  // what the panel shows of its turns

std::string generatedAnswer() {
    static const char* words[] = {"the",     "lease",  "renews", "every", "March", "and",   "rent",  "rises",
                                  "by",      "three",  "per",    "cent",  "unless", "notice", "is",  "given",
                                  "in",      "writing", "before", "the",  "end",   "of",    "term", "**deposit**"};
    std::string text;
    int word = 0;
    const auto sentence = [&](int length) {
        for (int i = 0; i < length; ++i) text += std::string(i ? " " : "") + words[word++ % 24];
        text += ". ";
    };
    while (int(text.size()) < kAnswerTokens * 4) {
        sentence(14);
        sentence(9);
        text += "\n\n- ";
        sentence(7);
        text += "\n- ";
        sentence(6);
        text += "\n\n1. ";
        sentence(8);
        text += "\n2. ";
        sentence(5);
        text += "\n\n```\nrent = base * 1.03\n```\n\n";
    }
    return text.substr(0, std::size_t(kAnswerTokens) * 4);
}

AskOrvane::Turn streamingTurn() {
    AskOrvane::Turn turn;
    turn.id = 1;
    turn.question = "When does the lease renew and by how much does the rent rise?";
    turn.state.kind = AskOrvane::TurnState::Kind::streaming;
    for (int i = 0; i < 3; ++i) turn.sources.push_back({std::int64_t(i + 1), "lease " + std::to_string(i) + ".pdf"});
    return turn;
}

// Lays out the turn and paints what the panel shows of it: the answer is
// pinned to the bottom while it streams, so the last screenful.
void present(TurnView& view, QImage& frame) {
    const int height = std::max(view.heightForWidth(kPanelWidth), view.minimumSizeHint().height());
    view.resize(kPanelWidth, height);
    QPainter painter(&frame);
    const int shown = std::min(height, frame.height());
    view.render(&painter, QPoint(), QRegion(0, height - shown, kPanelWidth, shown));
}

// Per piece: the whole answer streamed, the time divided by its pieces; the
// slowest piece is reported beside it, since one slow frame is what a person sees.
void BM_StreamedPiece(benchmark::State& state) {
    const std::string answer = generatedAnswer();
    QImage frame(kPanelWidth, kShownHeight, QImage::Format_ARGB32_Premultiplied);
    double slowest = 0, total = 0;
    std::size_t pieces = 0;
    for (auto _ : state) {
        AskOrvane::Turn turn = streamingTurn();
        TurnView view(turn, {});
        view.resize(kPanelWidth, 600);
        for (std::size_t end = 4; end <= answer.size(); end += 4) {
            const auto start = std::chrono::steady_clock::now();
            turn.answer = answer.substr(0, end);
            view.setTurn(turn);
            present(view, frame);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            slowest = std::max(slowest, seconds);
            total += seconds;
            ++pieces;
        }
        benchmark::DoNotOptimize(frame.bits());
    }
    state.counters["per_piece_ms"] = total * 1e3 / double(std::max<std::size_t>(pieces, 1));
    state.counters["pieces"] = double(pieces) / double(state.iterations());
    state.counters["slowest_piece_ms"] = slowest * 1e3;
    state.SetItemsProcessed(std::int64_t(pieces));
}
BENCHMARK(BM_StreamedPiece)->Unit(benchmark::kMillisecond)->Iterations(1);

// From the first piece arriving to its word drawn in a fresh turn.
void BM_FirstWord(benchmark::State& state) {
    QImage frame(kPanelWidth, kShownHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        AskOrvane::Turn turn = streamingTurn();
        turn.answer.clear();
        TurnView view(turn, {});
        view.resize(kPanelWidth, 600);
        present(view, frame);
        turn.answer = "The";
        const auto start = std::chrono::steady_clock::now();
        view.setTurn(turn);
        present(view, frame);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_FirstWord)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
