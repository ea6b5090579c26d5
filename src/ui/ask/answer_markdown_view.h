#pragma once
// The widgets of the Ask panel: the wrapping row of chips, an answer drawn
// from its Markdown blocks, and one question-and-answer turn.

#include "answer/ask_orvane.h"
#include "extract/markdown_blocks.h"
#include "store/index_status.h"

#include <QLayout>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace orvane {

// Chips left-packed in rows that wrap at the width (AskTexts::flow).
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent, int spacing);
    ~FlowLayout() override;
    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    int place(const QRect& rect, bool apply) const;
    std::vector<QLayoutItem*> items_;
    int gap_;
};

// An answer as a column of blocks. Each new text is parsed once, and only the
// blocks whose content changed are redrawn: text streaming onto the end
// touches the last block and leaves the others as they are.
class AnswerMarkdownView : public QWidget {
    Q_OBJECT
public:
    explicit AnswerMarkdownView(QWidget* parent = nullptr);
    void setText(const std::string& text);
    const std::string& text() const { return text_; }
    const std::vector<MarkdownBlocks::Block>& blocks() const { return blocks_; }
    // How many block widgets were made or refilled since the view was made.
    std::size_t blockUpdates() const { return blockUpdates_; }
    // Inline markup as the rich text a label shows.
    static QString html(const MarkdownBlocks::AttributedText& text);

private:
    QWidget* makeBlock(const MarkdownBlocks::Block& block);
    QVBoxLayout* column_;
    std::string text_;
    std::vector<MarkdownBlocks::Block> blocks_;
    std::vector<QWidget*> widgets_;
    std::size_t blockUpdates_ = 0;
};

// One turn: the question's bubble, then the reading line, the answer with its
// sources and their freshness, the not-found note or the failure.
class TurnView : public QWidget {
    Q_OBJECT
public:
    using Statuses = std::map<std::int64_t, CitationStatus>;
    struct Hooks {
        std::function<void(std::int64_t fileId)> open;
        std::function<void(std::int64_t fileId, const std::string& question)> show;
        std::function<void(std::int64_t fileId)> reveal;
        std::function<void(const std::vector<std::int64_t>& fileIds)> recheck;
        std::function<std::vector<std::string>(std::int64_t fileId)> cairnNames;
        // Reads the statuses off the main thread and hands them back on it.
        std::function<void(std::vector<std::int64_t> fileIds, std::function<void(Statuses)> done)> readStatuses;
        std::function<double()> now;
        std::function<void(const std::string& text)> copy;
        // Opens Settings ▸ Ask Orvane, where a model is downloaded.
        std::function<void()> showModelSettings;
    };
    TurnView(const AskOrvane::Turn& turn, Hooks hooks, QWidget* parent = nullptr);
    void setTurn(const AskOrvane::Turn& turn);
    const AskOrvane::Turn& turn() const { return turn_; }
    // Reads the cited files' freshness again; an older read that ends later is dropped.
    void refreshStatus();
    // An indexing pass ended or began.
    void passesChanged();
    void setIndexing(bool running);
    AnswerMarkdownView* answer() const { return answer_; }
    const Statuses& statuses() const { return statuses_; }
    QWidget* sourcesBlock() const { return sources_; }

private:
    void rebuildSources();
    void updateTrustLine();
    AskOrvane::Turn turn_;
    Hooks hooks_;
    QLabel* reading_;
    QWidget* readingRow_;
    AnswerMarkdownView* answer_;
    QLabel* note_;
    QPushButton* noteAction_ = nullptr;
    QWidget* sources_;
    QLabel* caption_;
    QWidget* chips_;
    QLabel* trustText_;
    QPushButton* reread_;
    QWidget* trust_;
    Statuses statuses_;
    bool expanded_ = false;
    bool recheckRequested_ = false;
    bool indexing_ = false;
    std::uint64_t statusGeneration_ = 0;
    std::vector<std::int64_t> shownSourceIds_;
    std::vector<std::int64_t> chipsFor_;
    bool chipsExpanded_ = false;
};

}  // namespace orvane
