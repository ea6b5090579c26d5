#pragma once
// The card under the Overview's hero that asks once whether to download the
// stronger search model, then says that search is being improved while the
// model downloads and loads, or why the download did not come.

#include "library/overview_layout.h"

#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

namespace orvane {

// A prominent button on honey, for the one action a card asks for.
QPushButton* honeyPushButton(const QString& text, QWidget* parent);

class SearchUpgradeOffer : public QWidget {
    Q_OBJECT
public:
    explicit SearchUpgradeOffer(QWidget* parent = nullptr);

    // "Improve Search" (and "Try Again" after a failure), and "Not Now".
    std::function<void()> improve;
    std::function<void()> decline;

    // Shows what `card` says; `failure` is the loader's sentence for a failed download.
    void present(SearchOfferCard card, const std::string& failure = {});
    SearchOfferCard card() const { return card_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SearchOfferCard card_ = SearchOfferCard::hidden;
    QWidget* offer_ = nullptr;
    QWidget* progress_ = nullptr;
    QWidget* failed_ = nullptr;
    QLabel* failure_ = nullptr;
};

}  // namespace orvane
