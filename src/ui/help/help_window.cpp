/*
 * Shows the built-in help in one shared window, with a search field and topic tree on the left and
 * a placeholder or the chosen article on the right. A change of the search text rebuilds the tree
 * through fillTopics(). Choosing a row stores its id in selection_, and showSelection() turns that
 * article into HTML for the text view. selection_ holds an id and not a tree item, so it outlives
 * a rebuild, and filling_ silences the tree's handlers while one runs. Palette changes and resizes
 * render the article again at the same scroll position.
 */
#include "ui/help/help_window.h"

#include "ui/kit/clear_button.h"
#include "ui/help/help_library.h"
#include "ui/kit/theme.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace orvane {

namespace {

// Topic rows carry their article's id under this role. Headings and the "No topics match" row have
// nothing there, so reading it gives an empty string, which the handlers take as "not a topic".
constexpr int kIdRole = Qt::UserRole + 1;
constexpr QSize kDefaultSize{900, 620};
constexpr QSize kMinimumSize{720, 520};
constexpr int kSidebarMinimum = 220, kSidebarIdeal = 240, kSidebarMaximum = 300;
constexpr int kArticleMaxWidth = 640;
constexpr int kArticleMargin = 28;

// The width the view's delegate asks for its widest row, headings and topics alike.
int widestRow(const QTreeView& view) {
    // The font and icon size are set by hand because initFrom fills in only the general style
    // state, and the delegate needs both to measure a row. Indentation is not added to the result,
    // which holds for this tree because its indentation is 0.
    QStyleOptionViewItem option;
    option.initFrom(&view);
    option.font = view.font();
    option.decorationSize = view.iconSize();
    const QAbstractItemModel& model = *view.model();
    int widest = 0;
    for (int g = 0; g < model.rowCount(); ++g) {
        const QModelIndex group = model.index(g, 0);
        widest = std::max(widest, view.itemDelegate()->sizeHint(option, group).width());
        for (int i = 0; i < model.rowCount(group); ++i) {
            widest = std::max(widest, view.itemDelegate()->sizeHint(option, model.index(i, 0, group)).width());
        }
    }
    return widest;
}

// The holder is allocated on the heap and not deleted, so no static destructor tears down a widget
// after the application object is gone. It is empty until showShared() fills it.
std::unique_ptr<HelpWindow>& theWindow() {
    static auto* window = new std::unique_ptr<HelpWindow>;  // lives as long as the process
    return *window;
}

QString escaped(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toHtmlEscaped(); }

// `base` with `over` laid on it at `alpha`.
QColor blend(const QColor& base, const QColor& over, double alpha) {
    // A weighted mean of each channel: at alpha 0.15 a white base (1.0) under black ink (0.0)
    // gives 0.85. The result is opaque, as any alpha in the inputs is ignored.
    return QColor::fromRgbF(static_cast<float>(base.redF() * (1 - alpha) + over.redF() * alpha),
                            static_cast<float>(base.greenF() * (1 - alpha) + over.greenF() * alpha),
                            static_cast<float>(base.blueF() * (1 - alpha) + over.blueF() * alpha));
}

// A step number in white on a honey circle, 18 pixels across.
QImage stepBadge(int number, qreal scale) {
    // The image is made in device pixels, 36 across at a scale of 2. Once the device pixel ratio
    // is set, the painter works in logical units, so the drawing below uses 18 at each scale. The
    // ratio must be set before the painter is opened.
    const int side = static_cast<int>(18 * scale);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(scale);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Theme::honey());
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(0, 0, 18, 18));
    QFont font = QApplication::font();
    font.setPixelSize(11);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 0, 18, 18), Qt::AlignCenter, QString::number(number));
    return image;
}

}  // namespace

// Turns inline markdown into HTML in one pass from left to right. Bold and italic contents go
// through this function again, so they can nest, while code contents are only escaped, so an
// asterisk inside backticks stays an asterisk. Plain text, contents and unmatched markers are all
// escaped, so article text can't bring in HTML of its own.
QString helpInlineHtml(std::string_view text) {
    QString html;
    std::size_t i = 0;
    auto closing = [&](std::string_view marker, std::size_t from) -> std::size_t {
        // In "*a **b** c*" the search for the closing asterisk starts at 1, meets the pairs at 3
        // and 6, jumps over both and returns 10. The inner text is then "a **b** c", whose bold
        // part the recursive call handles.
        std::size_t at = text.find(marker, from);
        // A single asterisk is never the first of a pair.
        while (marker == "*" && at != std::string_view::npos && at + 1 < text.size() && text[at + 1] == '*') {
            at = text.find(marker, at + 2);
        }
        return at;
    };
    while (i < text.size()) {
        std::string_view marker;
        // The double asterisk has to be tested first, or each bold marker would be read as a
        // single asterisk. At the last character substr just returns one character, so this can't
        // run past the end.
        if (text.substr(i, 2) == "**") marker = "**";
        else if (text[i] == '*') marker = "*";
        else if (text[i] == '`') marker = "`";
        if (!marker.empty()) {
            const std::size_t end = closing(marker, i + marker.size());
            if (end == std::string_view::npos || end == i + marker.size()) {
                // A marker without its partner, or around nothing, stays as typed.
                html += escaped(marker);
                // Only the marker is passed over, so the text after it is still scanned for
                // markers of its own.
                i += marker.size();
                continue;
            }
            {
                const std::string_view inner = text.substr(i + marker.size(), end - i - marker.size());
                if (marker == "`") {
                    html += "<code style=\"font-family: monospace;\">" + escaped(inner) + "</code>";
                } else {
                    const char* tag = marker == "**" ? "b" : "i";
                    // Both values go into one arg call, which fills the places in a single pass.
                    // With two chained calls, a "%2" inside the first value could be mistaken for
                    // a place to fill.
                    html += QString("<%1>%2</%1>").arg(QString::fromLatin1(tag), helpInlineHtml(inner));
                }
                i = end + marker.size();
                continue;
            }
        }
        // A character as it is: one whole UTF-8 sequence.
        std::size_t length = 1;
        while (i + length < text.size() && (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80) ++length;
        // Converting byte by byte would give replacement characters. A curly quote takes three
        // bytes, the last two of the form 10xxxxxx, so length grows to 3 and the character is
        // converted whole.
        html += escaped(text.substr(i, length));
        i += length;
    }
    return html;
}

// Builds the sidebar and the detail pane first and connects the signals after that, because the
// handlers use search_, topics_, detail_ and article_ together. The first fillTopics() must come
// before the sidebar's width is worked out, since that measures the rows.
HelpWindow::HelpWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("help");
    setWindowTitle("Orvane Help");
    setMinimumSize(kMinimumSize);
    resize(kDefaultSize);

    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName("helpSplit");
    // Without this the splitter would let the sidebar be dragged shut in spite of its minimum
    // width.
    split->setChildrenCollapsible(false);

    auto* sidebar = new QWidget(split);
    sidebar->setMinimumWidth(kSidebarMinimum);
    sidebar->setMaximumWidth(kSidebarMaximum);
    auto* side = new QVBoxLayout(sidebar);
    side->setContentsMargins(12, 12, 12, 8);
    side->setSpacing(8);
    search_ = new QLineEdit(sidebar);
    search_->setObjectName("helpSearch");
    search_->setPlaceholderText("Search Help");
    search_->setAccessibleName("Search Help");
    enableClearButton(*search_, "Clear Search");
    magnifier_ = search_->addAction(Theme::symbol("edit-find-symbolic", palette().color(QPalette::PlaceholderText)),
                                    QLineEdit::LeadingPosition);
    magnifier_->setText("Search Help");
    // eventFilter() takes Down and Return from this field to move into the topic list.
    search_->installEventFilter(this);
    side->addWidget(search_);
    topics_ = new QTreeWidget(sidebar);
    topics_->setObjectName("helpTopics");
    topics_->setAccessibleName("Help topics");
    topics_->setHeaderHidden(true);
    topics_->setRootIsDecorated(false);
    topics_->setIndentation(0);
    topics_->setIconSize(QSize(16, 16));
    topics_->setFrameShape(QFrame::NoFrame);
    topics_->setSelectionMode(QAbstractItemView::SingleSelection);
    side->addWidget(topics_, 1);

    detail_ = new QStackedWidget(split);
    auto* placeholder = new QWidget(detail_);
    placeholder->setObjectName("helpPlaceholder");
    auto* empty = new QVBoxLayout(placeholder);
    empty->addStretch(1);
    auto* book = new QLabel(placeholder);
    book->setAlignment(Qt::AlignCenter);
    book->setPixmap(Theme::symbol("help-contents-symbolic", palette().color(QPalette::PlaceholderText), 40).pixmap(40, 40));
    empty->addWidget(book);
    auto* title = new QLabel("Select a Topic", placeholder);
    title->setAlignment(Qt::AlignCenter);
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.5);
    big.setBold(true);
    title->setFont(big);
    empty->addWidget(title);
    auto* hint = new QLabel("Choose a topic from the list, or search above.", placeholder);
    hint->setAlignment(Qt::AlignCenter);
    hint->setForegroundRole(QPalette::PlaceholderText);
    empty->addWidget(hint);
    empty->addStretch(1);
    // The order of the two addWidget calls on detail_ sets the page numbers that showSelection()
    // uses: 0 is the placeholder and 1 the article.
    detail_->addWidget(placeholder);

    article_ = new QTextBrowser(detail_);
    article_->setObjectName("helpArticle");
    article_->setAccessibleName("Help article");
    article_->setOpenLinks(false);
    article_->setFrameShape(QFrame::NoFrame);
    article_->document()->setDocumentMargin(kArticleMargin);
    article_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport is watched and not the browser itself, because its width is the one
    // articleHtml() lays the text out in, and it also changes when a scroll bar appears or the
    // splitter is moved.
    article_->viewport()->installEventFilter(this);
    detail_->addWidget(article_);

    split->addWidget(sidebar);
    split->addWidget(detail_);
    // Extra window width goes to the article, while the sidebar keeps its own.
    split->setStretchFactor(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split);

    connect(search_, &QLineEdit::textChanged, this, [this] { fillTopics(); });
    // Rebuilding the tree changes the current item too, so filling_ keeps that from altering
    // selection_. A heading or no item gives an empty id and leaves the shown article as it is.
    connect(topics_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (filling_) return;
        const QString id = item ? item->data(0, kIdRole).toString() : QString();
        if (id.isEmpty()) return;
        selection_ = id.toStdString();
        showSelection();
    });
    auto* close = new QShortcut(QKeySequence::Close, this);
    connect(close, &QShortcut::activated, this, &QWidget::close);
    setTabOrder(search_, topics_);
    setTabOrder(topics_, article_);

    // A deselected row shows the placeholder.
    connect(topics_, &QTreeWidget::itemSelectionChanged, this, [this] {
        // Ctrl+click can deselect a row that stays the current item, and currentItemChanged is not
        // sent then, so this second signal is needed.
        if (filling_ || !topics_->selectedItems().isEmpty()) return;
        if (!itemFor(selection_)) return;  // the search hid the row: the article stays
        selection_.clear();
        showSelection();
    });

    fillTopics();
    showSelection();
    search_->setFocus();
    // The list opens wide enough for its longest title where the maximum allows:
    // the desktop's font may be wider than the ideal width was chosen for.
    const QMargins margins = side->contentsMargins();
    // A row's width is not all the sidebar needs: a vertical scroll bar, the tree's frame and the
    // layout's side margins of 12 each take their share.
    const int widest = widestRow(*topics_) + topics_->style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                       2 * topics_->frameWidth() + margins.left() + margins.right();
    // A need of 200 is raised to 240, 270 is kept and 330 is cut to 300. Of the default 900 the
    // article then gets 660, 630 or 600.
    const int sidebarWidth = std::clamp(widest, kSidebarIdeal, kSidebarMaximum);
    split->setSizes({sidebarWidth, kDefaultSize.width() - sidebarWidth});
}

// Creates the window on the first call and brings the same one forward on later calls. Closing
// merely hides it, so the search text and chosen topic are still there next time. It is centred
// only when created, so a window the user has moved keeps its place.
HelpWindow& HelpWindow::showShared() {
    auto& window = theWindow();
    if (!window) {
        window = std::make_unique<HelpWindow>();
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = window->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            window->move(frame.topLeft());
        }
    }
    // show() alone would leave a minimized window minimized.
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
    return *window;
}

// Null until showShared() has run once, so callers must check it.
HelpWindow* HelpWindow::existing() { return theWindow().get(); }

void HelpWindow::select(const std::string& id) {
    // Stored before the tree is touched, because setCurrentItem runs the handlers at once. If the
    // id has no row, the deselection handler then finds none for it either and doesn't clear
    // selection_.
    selection_ = id;
    if (QTreeWidgetItem* item = itemFor(id)) {
        topics_->setCurrentItem(item);
    } else {
        topics_->setCurrentItem(nullptr);
    }
    // Needed even though a row change already shows the article: no signal comes when the row was
    // current before, and an article hidden by the search has no row at all. An unknown id ends at
    // the placeholder.
    showSelection();
}

void HelpWindow::setQuery(const QString& query) { search_->setText(query); }

// Looks through the rows now in the tree, so the result is null for an article the search hides.
// The pointer is good until the next fillTopics(), which deletes the items.
QTreeWidgetItem* HelpWindow::itemFor(const std::string& id) const {
    for (int g = 0; g < topics_->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = topics_->topLevelItem(g);
        for (int i = 0; i < group->childCount(); ++i) {
            if (group->child(i)->data(0, kIdRole).toString().toStdString() == id) return group->child(i);
        }
    }
    return nullptr;
}

// Rebuilds the whole tree from the search text. It changes neither selection_ nor the article on
// show, so it can run on each keystroke and on a palette change.
void HelpWindow::fillTopics() {
    filling_ = true;
    topics_->clear();
    const QString query = search_->text();
    const auto groups = HelpLibrary::filtered(query.toStdString());
    const QColor honey = Theme::honey();
    if (groups.empty()) {
        auto* none = new QTreeWidgetItem(topics_, {QString("No topics match \u201C%1\u201D").arg(query)});
        // Enabled but not selectable, so the message can't be chosen like a topic. It also has no
        // children, by which eventFilter() knows to pass over it.
        none->setFlags(Qt::ItemIsEnabled);
        none->setForeground(0, palette().color(QPalette::PlaceholderText));
    }
    for (const HelpGroup& group : groups) {
        auto* heading = new QTreeWidgetItem(topics_, {QString::fromStdString(group.category)});
        // Leaving out the selectable flag keeps headings from being chosen. They still have to be
        // enabled, as a disabled parent would disable its topics too.
        heading->setFlags(Qt::ItemIsEnabled);
        QFont bold = heading->font(0);
        bold.setBold(true);
        bold.setPointSizeF(bold.pointSizeF() * 0.9);
        heading->setFont(0, bold);
        heading->setForeground(0, palette().color(QPalette::PlaceholderText));
        for (const HelpArticle* article : group.articles) {
            auto* row = new QTreeWidgetItem(heading, {QString::fromStdString(article->title)});
            row->setData(0, kIdRole, QString::fromStdString(article->id));
            row->setIcon(0, Theme::symbol(QString::fromStdString(article->icon), honey, 16));
        }
        heading->setExpanded(true);
    }
    // The article stays shown while the search hides its row.
    if (QTreeWidgetItem* current = itemFor(selection_)) topics_->setCurrentItem(current);
    filling_ = false;
}

// Shows the page that fits selection_. An empty or unknown id brings up the placeholder and leaves
// the old text in the hidden browser. A found article starts at the top, unlike the renderings in
// changeEvent() and eventFilter(), which keep the scroll position.
void HelpWindow::showSelection() {
    const HelpArticle* article = HelpLibrary::article(selection_);
    if (!article) {
        detail_->setCurrentIndex(0);
        return;
    }
    article_->setHtml(articleHtml(*article));
    article_->verticalScrollBar()->setValue(0);
    detail_->setCurrentIndex(1);
}

// Besides returning the HTML, this registers the images it names on article_'s document, so the
// result belongs in that browser. The image names are fixed, so each call replaces the pictures of
// the article before. Colours, width and badge scale are written in as they are now, which is why
// a change of palette or size calls for a new rendering.
QString HelpWindow::articleHtml(const HelpArticle& article) {
    QTextDocument* document = article_->document();
    const QPalette colours = palette();
    const QColor ink = colours.color(QPalette::Text);
    const QColor base = colours.color(QPalette::Base);
    const QColor honey = Theme::honey();
    // The tints are mixed with the background beforehand because name() gives only red, green and
    // blue, and a translucent colour would lose its alpha.
    const QString tipFill = blend(base, honey, 0.10).name();
    const QString keyFill = blend(base, ink, 0.08).name();
    const QString rule = blend(base, ink, 0.15).name();
    const qreal scale = devicePixelRatioF();

    document->addResource(QTextDocument::ImageResource, QUrl("help:icon"),
                          Theme::symbol(QString::fromStdString(article.icon), honey, 22).pixmap(22, 22).toImage());
    document->addResource(QTextDocument::ImageResource, QUrl("help:tip"),
                          Theme::symbol("dialog-information-symbolic", honey, 14).pixmap(14, 14).toImage());

    // The text runs the window's width, up to a readable measure.
    const int width = std::min(kArticleMaxWidth, article_->viewport()->width() - 2 * kArticleMargin);
    QString html = QString("<html><body style=\"color: %1;\"><table cellspacing=\"0\" cellpadding=\"0\" "
                           "width=\"%2\"><tr><td>")
                       .arg(ink.name())
                       .arg(std::max(width, 200));
    html += QString("<table cellspacing=\"0\" cellpadding=\"0\"><tr><td valign=\"middle\"><img src=\"help:icon\" "
                    "width=\"22\" height=\"22\"></td><td width=\"10\"></td><td valign=\"middle\">"
                    "<span style=\"font-size: 24px; font-weight: bold;\">%1</span></td></tr></table>")
                .arg(escaped(article.title));
    // The inner HTML is filled in last, so a percent sign followed by a digit in the article's
    // text is not taken as a place for a later value.
    auto text = [](const QString& inner, double size) {
        return QString("<p style=\"font-size: %1px; line-height: 130%; margin-top: 14px; margin-bottom: 0;\">%2</p>")
            .arg(size)
            .arg(inner);
    };
    for (const HelpBlock& block : article.blocks) {
        switch (block.kind) {
        case HelpBlock::Kind::heading:
            html += QString("<p style=\"font-size: 16px; font-weight: 600; margin-top: 20px; margin-bottom: 0;\">%1</p>")
                        .arg(escaped(block.text));
            break;
        case HelpBlock::Kind::paragraph: html += text(helpInlineHtml(block.text), 13.5); break;
        case HelpBlock::Kind::bullets:
        case HelpBlock::Kind::steps: {
            const bool numbered = block.kind == HelpBlock::Kind::steps;
            html += "<table cellspacing=\"0\" cellpadding=\"0\" style=\"margin-top: 14px;\">";
            for (std::size_t i = 0; i < block.items.size(); ++i) {
                QString mark;
                if (numbered) {
                    // The name depends only on the number, so a second list of steps in the same
                    // article registers the same badges again and both lists can share them.
                    const QString name = QString("help:step%1").arg(i + 1);
                    document->addResource(QTextDocument::ImageResource, QUrl(name), stepBadge(static_cast<int>(i + 1), scale));
                    mark = QString("<img src=\"%1\" width=\"18\" height=\"18\">").arg(name);
                } else {
                    mark = QString("<span style=\"color: %1; font-size: 13px;\">\u25CF</span>").arg(honey.name());
                }
                // Each item is a table row with its mark in a narrow first cell, so wrapped lines
                // align under the text and not under the mark. The item's text goes in last, for
                // the same reason as in the paragraph helper above.
                html += QString("<tr><td valign=\"top\" width=\"%1\" style=\"padding-top: %2px;\">%3</td>"
                                "<td style=\"font-size: 13.5px; padding-bottom: %4px;\">%5</td></tr>")
                            .arg(numbered ? 27 : 16)
                            .arg(numbered ? 0 : 1)
                            .arg(mark)
                            .arg(numbered ? 8 : 7)
                            .arg(helpInlineHtml(block.items[i]));
            }
            html += "</table>";
            break;
        }
        case HelpBlock::Kind::tip:
            html += QString("<table cellspacing=\"0\" cellpadding=\"12\" width=\"100%\" style=\"margin-top: 14px; "
                            "background-color: %1;\"><tr><td width=\"24\" valign=\"top\"><img src=\"help:tip\" "
                            "width=\"14\" height=\"14\"></td><td style=\"font-size: 13px;\">%2</td></tr></table>")
                        .arg(tipFill, helpInlineHtml(block.text));
            break;
        case HelpBlock::Kind::shortcuts:
            html += "<table cellspacing=\"0\" cellpadding=\"0\" width=\"100%\" style=\"margin-top: 14px;\">";
            for (std::size_t i = 0; i < block.shortcuts.size(); ++i) {
                const auto& [keys, action] = block.shortcuts[i];
                html += QString("<tr><td width=\"170\" style=\"padding-top: 5px; padding-bottom: 5px;\">"
                                "<span style=\"background-color: %1; font-size: 12.5px; font-weight: 600;\">"
                                "&nbsp;&nbsp;%2&nbsp;&nbsp;</span></td><td style=\"font-size: 13px; padding-top: 5px; "
                                "padding-bottom: 5px;\">%3</td></tr>")
                            .arg(keyFill, escaped(keys), helpInlineHtml(action));
                // One divider fewer than rows.
                if (i + 1 < block.shortcuts.size()) {
                    // The divider is a row of its own, one pixel high and coloured through its
                    // background, spanning the key and action columns.
                    html += QString("<tr><td colspan=\"2\" height=\"1\" style=\"background-color: %1;\"></td></tr>").arg(rule);
                }
            }
            html += "</table>";
            break;
        }
    }
    html += "</td></tr></table></body></html>";
    return html;
}

void HelpWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Light and dark: the article's colours are drawn from the palette.
    if (event->type() == QEvent::PaletteChange && article_) {
        // The icons are drawn in a given colour and don't follow the palette by themselves.
        // magnifier_ is created before article_, so the test on article_ covers it as well.
        magnifier_->setIcon(Theme::symbol("edit-find-symbolic", palette().color(QPalette::PlaceholderText)));
        // Read before setHtml, which puts the view back at the top.
        const int scrolled = article_ ? article_->verticalScrollBar()->value() : 0;
        fillTopics();
        if (HelpLibrary::article(selection_)) {
            article_->setHtml(articleHtml(*HelpLibrary::article(selection_)));
            article_->verticalScrollBar()->setValue(scrolled);
        }
    }
}

// Handles two watched objects: the article's viewport, for resizes, and the search field, for keys
// that lead into the topic list.
bool HelpWindow::eventFilter(QObject* watched, QEvent* event) {
    // A wider or narrower window sets the article's measure again.
    if (article_ && watched == article_->viewport() && event->type() == QEvent::Resize) {
        // The width is fixed inside the HTML, so the text would not follow the window without a
        // new rendering. With the placeholder on show there is no article and nothing to do.
        if (const HelpArticle* article = HelpLibrary::article(selection_)) {
            const int scrolled = article_->verticalScrollBar()->value();
            article_->setHtml(articleHtml(*article));
            article_->verticalScrollBar()->setValue(scrolled);
        }
        // The resize is passed on, since the browser still has to lay itself out.
        return false;
    }
    // Down from the search field moves into the topics; Return there opens the first match.
    if (watched == search_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            for (int g = 0; g < topics_->topLevelItemCount(); ++g) {
                QTreeWidgetItem* group = topics_->topLevelItem(g);
                // When nothing matches, the sole row has no children, so the loop ends without a
                // choice and the key goes on to the search field as usual.
                if (group->childCount() == 0) continue;
                QTreeWidgetItem* first = itemFor(selection_);
                // Down returns to the row of the article on show if the search has left it in the
                // list, and otherwise goes to the first match. Return and Enter go to the first
                // match in either case.
                if (!first || key->key() != Qt::Key_Down) first = group->child(0);
                // The change of current item runs the handler that stores the id and shows the
                // article, so nothing more is needed here to open it.
                topics_->setCurrentItem(first);
                topics_->setFocus();
                // Stops the key here, so that the search field doesn't act on it as well.
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace orvane
