#pragma once
// AskPanelView: the Ask panel of the main window. A header with the engine
// picker and the close button, the conversation's title with its history and
// "New", the scope bar, the model and summary banners, one of four contents
// (unavailable, the scope chooser, the conversation, the empty state with its
// sample questions) and the composer, whose button stops a running answer.
// It shows and drives the answering engine's state and the library's; it owns
// none of it, and closing the panel keeps the conversation.

#include "base/unset_members.h"
#include "answer/ask_orvane.h"
#include "store/index_status.h"
#include "ui/ask/ask_texts.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace orvane {

class AnswerMarkdownView;
class KeyValueStore;
class LibraryDigest;
class LibraryViewModel;
class LocalModelEngine;
class TurnView;
struct LocalModel;
struct IndexPassClock;

class AskPanelView : public QWidget {
    Q_OBJECT
public:
    using Statuses = std::map<std::int64_t, CitationStatus>;
    struct Services {
        AskOrvane* ask = nullptr;
        std::shared_ptr<LibraryViewModel> model;
        LocalModelEngine* local = nullptr;     // the Big engine's models
        LocalModelEngine* standard = nullptr;  // the Fast engine's standard model
        KeyValueStore* settings = nullptr;
        IndexPassClock* passClock = nullptr;
        std::function<LibraryDigest*()> digest;
        // The file's path in the index, absent once it left it.
        std::function<std::optional<std::string>(std::int64_t fileId)> filePath;
        std::function<std::vector<std::int64_t>(std::int64_t fileId)> cairnIds;
        std::function<void(std::vector<std::int64_t> fileIds, std::function<void(Statuses)> done)> readStatuses;
        std::function<void(const std::vector<std::int64_t>& fileIds)> recheck;
        // Opens a file with the desktop's default application; shows it in the file manager.
        std::function<void(const std::string& path)> openPath;
        std::function<void(const std::string& path)> revealPath;
        std::function<std::vector<std::string>(const std::string& question)> highlightTerms;
        // Where a model is downloaded.
        std::function<void()> showModelSettings;
        std::function<double()> now;
        std::function<std::uint64_t()> physicalMemory;
        // Every member, and whether the one who builds it must set it.
        static constexpr auto members() {
            using S = Services;
            return memberList(requiredMember("ask", &S::ask),
                              requiredMember("model", &S::model),
                              requiredMember("local", &S::local),
                              requiredMember("standard", &S::standard),
                              requiredMember("settings", &S::settings),
                              requiredMember("passClock", &S::passClock),
                              requiredMember("digest", &S::digest),
                              requiredMember("filePath", &S::filePath),
                              requiredMember("cairnIds", &S::cairnIds),
                              requiredMember("readStatuses", &S::readStatuses),
                              requiredMember("recheck", &S::recheck),
                              requiredMember("openPath", &S::openPath),
                              requiredMember("revealPath", &S::revealPath),
                              requiredMember("highlightTerms", &S::highlightTerms),
                              requiredMember("showModelSettings", &S::showModelSettings),
                              requiredMember("now", &S::now),
                              requiredMember("physicalMemory", &S::physicalMemory));
        }
        // The required members still unset.
        std::vector<std::string> unsetMembers() const { return orvane::unsetMembers(*this); }
    };

    explicit AskPanelView(Services services, QWidget* parent = nullptr);
    ~AskPanelView() override;
    const Services& services() const { return services_; }

    // The question typed so far, and sending it as the send button does.
    QPlainTextEdit* composer() const { return composer_; }
    void submit();
    bool pinnedToBottom() const { return pinned_; }
    QScrollArea* conversation() const { return scroll_; }
    std::vector<TurnView*> turnViews() const;
    // Accepts the texts of a drop onto the panel: true when file ids were among them.
    bool dropTexts(const std::vector<std::string>& texts);
    // The panel came on screen: reads the model's state, the conversations and the proposal.
    void appeared();

protected:
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeHistoryBar();
    QWidget* makeScopeBar();
    QWidget* makeBanner(QLabel*& text, QProgressBar*& progress, QPushButton*& action);
    QWidget* makeUnavailable();
    QWidget* makeChooser();
    QWidget* makeEmpty();
    QWidget* makeComposer();
    void refresh();
    void refreshTurns();
    void refreshScope();
    void refreshBanners();
    void refreshEngineMenu();
    void fillEngineMenu();
    void styleSend(bool active);
    void showHistory();
    void openFile(std::int64_t fileId);
    std::vector<std::string> cairnNames(std::int64_t fileId);
    void followEnd();
    void proposeFromLibrary();
    void setDropTargeted(bool targeted);
    // The engine and model choices: a model not on this computer is asked for first.
    void chooseBig();
    void chooseFast();
    void chooseModel(const LocalModel& model);
    void askToDownload(LocalModelEngine& engine, const LocalModel& model, std::function<void()> accepted);

    Services services_;
    std::uint64_t askToken_ = 0, modelToken_ = 0, localToken_ = 0, standardToken_ = 0;
    std::uint64_t passesToken_ = 0, runningToken_ = 0;
    QWidget* dropOverlay_ = nullptr;
    QToolButton* engine_ = nullptr;
    QToolButton* history_ = nullptr;
    QPushButton* newButton_ = nullptr;
    QWidget* scopeBar_ = nullptr;
    QLabel* scopeTitle_ = nullptr;
    QWidget* scopeChips_ = nullptr;
    QWidget* engineBanner_ = nullptr;
    QLabel* engineText_ = nullptr;
    QProgressBar* engineProgress_ = nullptr;
    QPushButton* retry_ = nullptr;  // the engine banner's button: Retry or Download…
    AskTexts::Banner::Action bannerAction_ = AskTexts::Banner::Action::none;
    QWidget* digestBanner_ = nullptr;
    QLabel* digestText_ = nullptr;
    QProgressBar* digestProgress_ = nullptr;
    QPushButton* digestAction_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QLabel* unavailableReason_ = nullptr;
    QPushButton* getStandard_ = nullptr;
    QLabel* chooserText_ = nullptr;
    QPushButton* chooserKeep_ = nullptr;
    QPushButton* chooserAll_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyText_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* turnsColumn_ = nullptr;
    QWidget* composerRow_ = nullptr;
    QPlainTextEdit* composer_ = nullptr;
    QPushButton* send_ = nullptr;
    std::map<std::uint64_t, TurnView*> turnViews_;
    std::vector<std::uint64_t> turnOrder_;
    bool pinned_ = true;
    int sendStyled_ = -1;
    bool dropTargeted_ = false;
    bool scopeExpanded_ = false;
    std::optional<AskOrvane::Scope> shownScope_;
    bool wasBig_ = false;
    std::string lastLocalModel_;
};

}  // namespace orvane
