#pragma once
// The review sheet of one organise run: a waiting mark while the model reads,
// then one row per file with its proposed tags or one row per proposed Cairn,
// each with a tick, and Cancel and Apply. Every tick and name goes straight
// into the session; nothing in the library changes before Apply.

#include "library/organize_session.h"

#include <QDialog>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTimer;

namespace orvane {

class LibraryViewModel;

// The proposal rows of a session. `edit` changes the session the rows were
// built from; the rows keep their places, so the session's lists may change
// under them only through `edit`.
class OrganizeRows : public QWidget {
    Q_OBJECT
public:
    using Edit = std::function<void(const std::function<void(OrganizeSession&)>&)>;
    OrganizeRows(const OrganizeSession& session, Edit edit, QWidget* parent = nullptr);

private:
    QWidget* tagRow(const AutoOrganizer::TagProposal& proposal, std::size_t index);
    QWidget* cairnRow(const AutoOrganizer::CairnProposal& proposal, std::size_t index);
    Edit edit_;
};

// Honey cells that breathe while the model reads; still under reduced motion.
class WaitingCells : public QWidget {
    Q_OBJECT
public:
    explicit WaitingCells(QWidget* parent = nullptr);
    void setReduceMotion(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer* timer_;
    int step_ = 0;
};

class OrganizeSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 620;
    static constexpr int kContentMinimum = 220;
    static constexpr int kContentMaximum = 460;

    // `showModelSettings` opens Settings ▸ Ask Orvane, offered when no model can suggest.
    OrganizeSheet(std::shared_ptr<LibraryViewModel> model, std::function<void()> showModelSettings,
                  QWidget* parent = nullptr);
    // The session changed: texts follow at once; the content is built anew
    // only when the run's phase or the session itself changed.
    void sessionChanged();
    std::uint64_t sessionId() const { return shownId_; }
    void setReduceMotion(bool on);

    void done(int result) override;

private:
    void rebuildContent(const OrganizeSession& session);
    void apply();

    std::shared_ptr<LibraryViewModel> model_;
    QLabel* title_;
    QLabel* subtitle_;
    QStackedWidget* content_;
    WaitingCells* thinking_;
    QLabel* messageTitle_;
    QLabel* message_;
    QPushButton* getModel_;
    std::function<void()> showModelSettings_;
    QScrollArea* scroll_;
    QLabel* footerNote_;
    QPushButton* cancel_;
    QPushButton* apply_;
    std::uint64_t shownId_ = 0;
    std::optional<OrganizeSession::Phase> shownPhase_;
    bool closing_ = false;
};

}  // namespace orvane
