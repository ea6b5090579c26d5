#pragma once
// The placeholder a pane shows in place of content: a large symbol above a
// title and a description, centred in all the room it is given. The symbol is
// a freedesktop icon name, or "hexagon" / "hexagon.fill" for the Cairn glyph.

#include <QWidget>

class QLabel;

namespace orvane {

class PlaceholderCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSymbolSide = 48;

    explicit PlaceholderCard(QWidget* parent = nullptr);
    void setContent(const QString& title, const QString& symbol, const QString& description);
    QString title() const;
    QString description() const;
    QString symbol() const { return symbol_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void drawSymbol();

    QLabel* symbolLabel_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* description_ = nullptr;
    QString symbol_;
};

}  // namespace orvane
