#pragma once
// The 25-point bar along the bottom of the file area: the three pane toggles,
// how many rows are listed and how a search's results divide, the offer to
// search everything, the selection, the indexing activity with a spinner, and
// what keeps sync from running, with the way to its settings.



#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace orvane {

class StatusText;

class StatusBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 25;

    struct Content {
        std::size_t recordCount = 0;
        std::size_t selectedCount = 0;
        std::optional<std::string> breakdown;
        bool offerSearchAllFiles = false;
        std::string scopeTitle;
        std::optional<std::string> duration;
        std::optional<std::string> indexing;
        bool indexingRunning = false;  // the spinner shows beside the line
        bool showSidebar = true;
        bool showPreviewPane = true;
        bool showInfoSidebar = true;
        bool gallery = false;
        // SyncStatusModel::problemLine: the short line, and the whole sentence for its tooltip.
        std::optional<std::string> syncProblem;
        std::string syncProblemDetail;
    };
    struct Actions {
        std::function<void()> toggleSidebar, togglePreviewPane, toggleInfoSidebar, searchAllFiles, openSyncSettings;
    };

    // The whole bar, or only what keeps sync from running (for the screens
    // that show no files: the first-launch hint, the overview).
    enum class Parts { all, syncOnly };
    explicit StatusBar(QWidget* parent = nullptr, Parts parts = Parts::all);
    void setActions(Actions actions) { actions_ = std::move(actions); }
    void setContent(const Content& content);
    const Content& content() const { return content_; }

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* separator();
    void restyle();

    Parts parts_;
    Content content_;
    Actions actions_;
    QToolButton* sidebarToggle_;
    QToolButton* previewToggle_;
    QToolButton* infoToggle_;
    QLabel* count_;
    QLabel* breakdownSeparator_;
    StatusText* breakdown_;
    QLabel* offerSeparator_;
    QPushButton* searchAll_;
    QLabel* selected_;
    QLabel* durationSeparator_;
    StatusText* duration_;
    QLabel* indexingSeparator_;
    QProgressBar* spinner_;
    StatusText* indexing_;
    QLabel* syncSeparator_;
    StatusText* syncProblem_;
    QPushButton* syncSettings_;
};

}  // namespace orvane
