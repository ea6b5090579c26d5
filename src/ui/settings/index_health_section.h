#pragma once
// IndexHealthSection: the library's health in the Index pane. How much of the
// library is fully searchable, and by reason every file the index cannot read
// or cannot confirm, each reason with what it means. It shows the report the
// application state publishes and nothing else; its one action is showing a
// listed file in the file manager.

#include "base/unset_members.h"
#include "store/index_status.h"

#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QVBoxLayout;

namespace orvane {

namespace index_health_text {

struct BucketLook {
    const char* symbol;  // a symbolic icon of the desktop's theme
    const char* title;
    const char* explanation;
};
const BucketLook& look(HealthBucket bucket);

// "Nothing indexed yet", "All 1,204 files fully searchable", "980 of 1,204 files fully searchable".
std::string searchableSummary(int searchableCount, int totalCount);
// "1 file · Unavailable", "312 files · No searchable text".
std::string bucketHeader(const HealthBucketReport& report);
// "Showing 200 of 312." when fewer files are listed than the bucket holds, else "".
std::string showingLine(const HealthBucketReport& report);

}  // namespace index_health_text

class IndexHealthSection : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        // Whether a file is there to be shown.
        std::function<bool(const std::string& path)> exists;
        // Shows the file selected in the file manager.
        std::function<void(const std::string& path)> reveal;

        // Every member, and whether the one who builds it must set it.
        static constexpr auto members() {
            using S = Hooks;
            return memberList(requiredMember("exists", &S::exists),
                              requiredMember("reveal", &S::reveal));
        }
        // The required members still unset.
        std::vector<std::string> unsetMembers() const { return orvane::unsetMembers(*this); }
    };

    explicit IndexHealthSection(Hooks hooks, QWidget* parent = nullptr);
    // What it was given to reach outside itself.
    const Hooks& hooks() const { return hooks_; }

    // Shows `health`; `now` (seconds since 1970) dates the last sweep.
    void setHealth(const IndexHealth& health, double now);

private:
    Hooks hooks_;
    QLabel* symbol_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* state_ = nullptr;
    QLabel* lastChecked_ = nullptr;
    QVBoxLayout* buckets_ = nullptr;
    QWidget* summarySpace_ = nullptr;
};

// One listed file: its name and why it is listed; a click anywhere on it shows
// the file in the file manager when the file is there.
class HealthFileRow : public QWidget {
    Q_OBJECT
public:
    HealthFileRow(HealthFile file, const IndexHealthSection::Hooks& hooks, QWidget* parent = nullptr);

    const HealthFile& file() const { return file_; }
    bool revealShown() const;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool fileIsThere() const;
    void setHovering(bool hovering);
    void reveal();

    HealthFile file_;
    const IndexHealthSection::Hooks& hooks_;
    QLabel* revealSymbol_ = nullptr;
    bool hovering_ = false;
};

}  // namespace orvane
