#pragma once
// The pieces laid over or into the main window for unusual states: the drop
// glow, the Ask launcher and the empty Ask panel, the similar-images banner and
// the cover shown while the index's drive is disconnected.

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QVariantAnimation;
class QPushButton;

namespace orvane {

// A glowing honey frame over the whole window with a card saying what a drop
// does. It fades in and out; a fade-out that finishes after the glow was shown
// again leaves it on screen.
class DropGlow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFadeMs = 150;
    explicit DropGlow(QWidget* window);
    void setActive(bool active);
    bool isActive() const { return active_; }
    // Counts every show and hide; a fade-out acts only while it is still the newest.
    int generation() const { return generation_; }
    void fadeOutFinished(int generation);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QGraphicsOpacityEffect* opacity_;
    QPropertyAnimation* fade_;
    bool active_ = false;
    int generation_ = 0;
};

// The capsule in the bottom-trailing corner that opens and closes the Ask panel.
class AskLauncher : public QAbstractButton {
    Q_OBJECT
public:
    // Entering and leaving ease the capsule's hover look in and out this long.
    static constexpr int kHoverMillis = 120;
    static constexpr double kHoverScale = 1.03;

    explicit AskLauncher(QWidget* parent = nullptr);
    void setOpen(bool open);
    bool isOpen() const { return open_; }
    QSize sizeHint() const override;
    // Reduced motion shows the hover look at once.
    void setReduceMotion(bool on) { reduceMotion_ = on; }
    // How far the hover look has come: 0 away, 1 hovering.
    double hover() const { return hover_; }
    QVariantAnimation* hoverAnimation() const { return hoverAnimation_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHovering(bool hovering);

    bool open_ = false;
    bool reduceMotion_ = false;
    double hover_ = 0;
    QVariantAnimation* hoverAnimation_ = nullptr;
};

// The Ask panel's frame; its conversation arrives with the answering views.
class AskPanelFrame : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 440;
    explicit AskPanelFrame(QWidget* parent = nullptr);
    // The panel's content, replacing the empty state.
    void setContent(QWidget* content);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* content_ = nullptr;
};

// The strip above the file area while the list shows images similar to one.
class SimilarImagesBanner : public QWidget {
    Q_OBJECT
public:
    explicit SimilarImagesBanner(QWidget* parent = nullptr);
    void setName(const std::string& name);
    std::function<void()> onClear;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QLabel* text_;
    std::string name_;
};

// Covers the window while the drive holding the index is not connected.
class IndexReconnectCover : public QWidget {
    Q_OBJECT
public:
    explicit IndexReconnectCover(QWidget* parent = nullptr);
    // Shows the cover for that drive, or hides it.
    void setBlockedDrive(const std::optional<std::string>& drive);
    static std::string title(const std::string& drive);
    static std::string explanation(const std::string& drive);
    std::function<void()> retry;
    std::function<void()> useLocalIndex;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* title_;
    QLabel* explanation_;
    QPushButton* retry_;
};

}  // namespace orvane
