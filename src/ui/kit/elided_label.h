#pragma once
// A label of one line that shortens its text in the middle to the width it is
// given, keeping the start and the end of a path or a name in sight; the whole
// text is its tooltip and its accessible name.

#include <QLabel>

namespace orvane {

class MiddleElidedLabel : public QLabel {
public:
    explicit MiddleElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString full_;
};

}  // namespace orvane
