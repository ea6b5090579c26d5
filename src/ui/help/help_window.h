#pragma once
// HelpWindow: the built-in help in a window of its own, the topics listed by
// category beside the chosen article, with a search field above the list.
// One window serves the process: showShared() makes it the first time and brings the
// same window back afterwards, with the article, search and scroll position of
// the last visit; closing it only hides it.

#include <QWidget>

#include <string>
#include <string_view>

class QAction;
class QLineEdit;
class QStackedWidget;
class QTextBrowser;
class QTreeWidget;
class QTreeWidgetItem;

namespace orvane {

struct HelpArticle;

// Inline markdown as rich text: **bold**, *italic* and `code`; every other
// character escaped. A marker without its partner stays as typed.
QString helpInlineHtml(std::string_view text);

class HelpWindow : public QWidget {
    Q_OBJECT
public:
    explicit HelpWindow(QWidget* parent = nullptr);

    // The window of this process, made on first use; shows it, raised and active.
    static HelpWindow& showShared();
    // The window when it was made, else null.
    static HelpWindow* existing();

    // The id of the article shown; empty while none is.
    const std::string& selection() const { return selection_; }
    void select(const std::string& id);
    void setQuery(const QString& query);

    QLineEdit* searchField() const { return search_; }
    QTreeWidget* topicList() const { return topics_; }
    QTextBrowser* articleView() const { return article_; }

    // The article as rich text, with the images it names added to the view's document.
    QString articleHtml(const HelpArticle& article);

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fillTopics();
    void showSelection();
    QTreeWidgetItem* itemFor(const std::string& id) const;

    QLineEdit* search_ = nullptr;
    QAction* magnifier_ = nullptr;
    QTreeWidget* topics_ = nullptr;
    QStackedWidget* detail_ = nullptr;
    QTextBrowser* article_ = nullptr;
    std::string selection_ = "welcome";
    bool filling_ = false;
};

}  // namespace orvane
