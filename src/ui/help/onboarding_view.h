#pragma once
// The first-run tour: eight slides, one at a time, with artwork, a title, a
// short text, page dots and Skip, Back and Next. The tour stores nothing; it
// ends through its finish action (Get Started on the last slide, the right
// arrow there, Skip or Escape), and its presenter, the sheet below, records
// that the tour was completed so it never shows again.

#include <QDialog>
#include <QImage>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "base/settings_keys.h"

class QLabel;
class QPushButton;

namespace orvane {

class KeyValueStore;

struct OnboardingSlide {
    std::string symbol;  // the artwork's icon name; empty where the product mark is shown
    bool mark = false;
    std::string title;
    std::string body;
};

class OnboardingView : public QWidget {
    Q_OBJECT
public:
    // The tour is finished until this is true; the presenter writes it.
    static constexpr Setting<bool> kCompleted = Settings::onboardingCompleted;
    static constexpr QSize kSize{540, 560};

    // `mark`: the product mark of the first slide; a null image shows the
    // gradient alone.
    explicit OnboardingView(std::function<void()> onFinish, QImage mark = {}, QWidget* parent = nullptr);

    static const std::vector<OnboardingSlide>& slides();
    int index() const { return index_; }

    // The next slide; on the last one, finishes.
    void advance();
    // The slide before; nothing on the first.
    void goBack();
    // Calls the finish action, once however often it is asked.
    void finish();

    QPushButton* skipButton() const { return skip_; }
    QPushButton* backButton() const { return back_; }
    QPushButton* mainButton() const { return next_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void showSlide();

    std::function<void()> onFinish_;
    QImage mark_;
    int index_ = 0;
    bool finished_ = false;
    QLabel* art_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* body_ = nullptr;
    QWidget* dots_ = nullptr;
    QPushButton* skip_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* next_ = nullptr;
};

// The tour as a sheet over the library window: modal to that window, closed
// only by finishing the tour, which stores `OnboardingView::kCompleted`.
class OnboardingSheet : public QDialog {
    Q_OBJECT
public:
    OnboardingSheet(KeyValueStore& settings, QImage mark, QWidget* window);

    // Opens the sheet over `window` unless the tour was completed; returns it, or null.
    static OnboardingSheet* presentIfNeeded(KeyValueStore& settings, QImage mark, QWidget* window);

    OnboardingView& tour() const { return *tour_; }

    // Escape and the window's close button finish the tour as Skip does.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    KeyValueStore& settings_;
    OnboardingView* tour_ = nullptr;
    bool closing_ = false;
};

}  // namespace orvane
