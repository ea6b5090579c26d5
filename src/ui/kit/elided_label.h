#pragma once
// A label of one line that shortens its text in the middle to the width it is
// given, keeping the start and the end of a path or a name in sight; the whole
// text is its tooltip and its accessible name. Given a separator, it goes on
// to further lines at the separators instead, and shortens only a part that
// is too long for a line of its own.

#include <QLabel>

namespace orvane {

class MiddleElidedLabel : public QLabel {
public:
    explicit MiddleElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    // Lines may break at `separator`, which the break then stands for.
    void setWrapsAt(const QString& separator);

    bool hasHeightForWidth() const override { return !separator_.isEmpty(); }
    int heightForWidth(int width) const override;

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QStringList lines(int width) const;
    QString full_;
    QString separator_;
};

}  // namespace orvane
