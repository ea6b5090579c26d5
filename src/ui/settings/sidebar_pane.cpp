#include "ui/settings/sidebar_pane.h"

#include "base/settings_keys.h"
#include "library/sidebar_model.h"
#include "ui/settings/pane_parts.h"
#include "ui/sidebar/sidebar_view.h"
#include "ui/kit/theme.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace orvane {

namespace {

constexpr int kGlyphColumn = 18;
constexpr int kRowSpacing = 7;
constexpr int kArrowWidth = 20;
constexpr int kArrowHeight = 18;
constexpr const char* kTogglesProperty = "toggles";

// What a badge shows in the preview: only what it looks like.
constexpr int kFavoritesSample = 3;
constexpr int kCairnsSample = 12;
constexpr int kTagsSample = 8;

struct BuiltinRow {
    const char* title;
    const char* symbol;
    std::string_view key;
    int sample;
};
constexpr std::array kBuiltinRows{
    BuiltinRow{"All Files", "tray.full", Settings::sidebarShowAllFiles.key, 431},
    BuiltinRow{"Recently Added", "sparkles", Settings::sidebarShowRecentlyAdded.key, 24},
    BuiltinRow{"Recently Modified", "clock", Settings::sidebarShowRecentlyModified.key, 24},
    BuiltinRow{"Untagged", "tag.slash", Settings::sidebarShowUntagged.key, 57},
};

struct Section {
    std::string_view id;
    std::optional<std::string_view> key;  // none: always shown
    int sample;
};
constexpr std::array kSections{
    Section{"favorites", Settings::sidebarShowFavorites.key, kFavoritesSample},
    Section{"cairns", Settings::sidebarShowCairns.key, kCairnsSample},
    Section{"tags", Settings::sidebarShowTags.key, kTagsSample},
    Section{"search", std::nullopt, 0},
};

// One of the sidebar's glyphs in the sidebar's tint.
class Glyph : public QWidget {
public:
    Glyph(std::string symbol, SidebarColor tint, int size) : symbol_(std::move(symbol)), tint_(tint), size_(size) {
        setFixedSize(std::max(kGlyphColumn, size), std::max(size, 12));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QRectF box((width() - size_) / 2.0, (height() - size_) / 2.0, size_, size_);
        paintSidebarSymbol(p, symbol_, box, sidebarColor(tint_, palette()));
    }

private:
    std::string symbol_;
    SidebarColor tint_;
    int size_;
};

QLabel* groupHeader(const QString& text) {
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// A segmented choice of exact raw values; the segment of `current` is checked.
QWidget* segments(const std::vector<std::pair<const char*, const char*>>& choices, const std::string& current,
                  const QString& name, std::function<void(const std::string&)> chosen) {
    auto* box = new QWidget;
    box->setObjectName(name);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* group = new QButtonGroup(box);
    for (const auto& [raw, title] : choices) {
        auto* button = new QToolButton;
        button->setText(title);
        button->setObjectName(name + "-" + raw);
        button->setAccessibleName(QString("Icon/Text Size: ") + title);
        button->setCheckable(true);
        button->setChecked(current == raw);
        group->addButton(button);
        row->addWidget(button);
        QObject::connect(button, &QToolButton::clicked, box, [chosen, raw = std::string(raw)] { chosen(raw); });
    }
    settings_parts::styleSegments(box);
    return box;
}

}  // namespace

void SidebarPane::moveSection(KeyValueStore& settings, std::string_view id, int delta) {
    const auto order = SidebarSectionOrder::moved(readSetting(settings, Settings::sidebarSectionOrder), id, delta);
    if (order) settings.setValue(Settings::sidebarSectionOrder.key, *order);
}

SidebarPane::SidebarPane(KeyValueStore& settings, QWidget* parent) : QWidget(parent), settings_(settings) {
    setObjectName("sidebarPane");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* intro = new QLabel(kIntro);
    intro->setWordWrap(true);
    intro->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(intro);
    rows_ = new settings_parts::Card;
    layout->addWidget(rows_);
    layout->addWidget(settings_parts::footer(kFooter));
    layout->addSpacing(10);

    auto* appearance = new settings_parts::Card;
    const std::string size = readSetting(settings_, Settings::sidebarTextSize);
    appearance->addRow(settings_parts::row(
        "Icon/Text Size", segments({{"small", "Small"}, {"medium", "Medium"}, {"large", "Large"}}, size,
                                   "sidebarTextSize", [this](const std::string& raw) {
                                       settings_.setValue(Settings::sidebarTextSize.key, raw);
                                   })));
    auto* counts = new QCheckBox;
    counts->setObjectName("showSidebarCounts");
    counts->setChecked(readSetting(settings_, Settings::showSidebarCounts));
    connect(counts, &QCheckBox::toggled, this,
            [this](bool on) { settings_.setValue(Settings::showSidebarCounts.key, on); });
    appearance->addRow(settings_parts::row("Show count badges", counts));
    layout->addWidget(appearance);
    layout->addStretch(1);

    rebuild();
    notice_ = settings_parts::followSettings(this, settings_, [this, counts](const std::string& key) {
        if (!SidebarSettings::reads(key)) return;
        {
            const QSignalBlocker block(counts);
            counts->setChecked(readSetting(settings_, Settings::showSidebarCounts));
        }
        const std::string size = readSetting(settings_, Settings::sidebarTextSize);
        for (const char* raw : {"small", "medium", "large"}) {
            if (auto* button = findChild<QToolButton*>(QString("sidebarTextSize-") + raw)) button->setChecked(size == raw);
        }
        // A switched row keeps its place and its focus; anything else redraws
        // the preview, out of the click that changed it.
        if (auto* box = rows_->findChild<QCheckBox*>(QString::fromStdString(key))) {
            const QSignalBlocker block(box);
            box->setChecked(settings_.boolValue(key, true));
            return;
        }
        QTimer::singleShot(0, this, [this] { rebuild(); });
    });
}

QWidget* SidebarPane::checkRow(const std::string& title, const std::string& symbol,
                               std::optional<std::string_view> key, int sample) {
    const SidebarSettings sidebar = SidebarSettings::read(settings_);
    const SidebarMetrics metrics = sidebar.metrics();
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kRowSpacing);
    auto* box = new QCheckBox;
    box->setAccessibleName(QString::fromStdString("Show " + title));
    if (key) {
        box->setObjectName(QString::fromUtf8(key->data(), qsizetype(key->size())));
        box->setChecked(settings_.boolValue(*key, true));
        connect(box, &QCheckBox::toggled, this, [this, key = std::string(*key)](bool on) { settings_.setValue(key, on); });
    } else {
        // Always shown: kept in place, unseen, so the column stays aligned.
        box->setChecked(true);
        box->setEnabled(false);
        QSizePolicy keep = box->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        box->setSizePolicy(keep);
        box->hide();
    }
    layout->addWidget(box);
    // The glyph as tall as the sidebar draws it: a face at the icon size, its ascent and a little.
    QFont iconFont = font();
    iconFont.setPointSizeF(metrics.iconPoints);
    layout->addWidget(new Glyph(symbol, sidebar.iconTint(), QFontMetrics(iconFont).ascent() + 2));
    auto* name = new QLabel(QString::fromStdString(title));
    if (box->isEnabled()) {
        // The row's title ticks its box, as a check box's own label would.
        name->setProperty(kTogglesProperty, QVariant::fromValue(static_cast<QObject*>(box)));
        name->installEventFilter(this);
    }
    QFont font = name->font();
    font.setPointSize(metrics.titlePoints);
    name->setFont(font);
    layout->addWidget(name);
    layout->addStretch(1);
    if (sidebar.showCounts && sample > 0) {
        auto* badge = new QLabel(QString::number(sample));
        badge->setObjectName("badge");
        QFont small = font;
        small.setPointSize(metrics.titlePoints - 2);
        badge->setFont(small);
        // Faint in the window's own palette, light or dark: a palette copied
        // here would be the application's, taken before the label has a parent.
        badge->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(badge);
    }
    return row;
}

bool SidebarPane::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        if (auto* box = qobject_cast<QCheckBox*>(watched->property(kTogglesProperty).value<QObject*>())) {
            box->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SidebarPane::rebuild() {
    rows_->clear();
    QVBoxLayout* column = rows_->addColumn(8);
    column->addWidget(groupHeader("Sections"));
    const auto order = SidebarSectionOrder::parse(readSetting(settings_, Settings::sidebarSectionOrder));
    QToolButton* focus = nullptr;
    for (std::size_t place = 0; place < order.size(); ++place) {
        const std::string& id = order[place];
        const auto section = std::find_if(kSections.begin(), kSections.end(), [&](const Section& s) { return s.id == id; });
        if (section == kSections.end()) continue;
        QWidget* row = checkRow(SidebarSectionOrder::title(id), SidebarSectionOrder::icon(id), section->key,
                                section->sample);
        auto* arrows = new QWidget;
        auto* arrowRow = new QHBoxLayout(arrows);
        arrowRow->setContentsMargins(0, 0, 0, 0);
        arrowRow->setSpacing(2);
        for (const int delta : {-1, +1}) {
            auto* arrow = new QToolButton;
            const QString title = QString::fromStdString(SidebarSectionOrder::title(id));
            arrow->setObjectName(QString::fromStdString(id) + (delta < 0 ? "-up" : "-down"));
            arrow->setAccessibleName(delta < 0 ? "Move " + title + " up" : "Move " + title + " down");
            arrow->setToolTip(arrow->accessibleName());
            arrow->setAutoRaise(true);
            arrow->setFixedSize(kArrowWidth, kArrowHeight);
            const char* name = delta < 0 ? "go-up-symbolic" : "go-down-symbolic";
            QIcon icon = Theme::symbol(name, palette().color(QPalette::WindowText), 12);
            QColor faint = palette().color(QPalette::WindowText);
            faint.setAlphaF(0.25f);
            const QIcon disabled = Theme::symbol(name, faint, 12);
            for (const QSize& at : disabled.availableSizes()) icon.addPixmap(disabled.pixmap(at), QIcon::Disabled);
            arrow->setIcon(icon);
            arrow->setEnabled(delta < 0 ? place > 0 : place + 1 < order.size());
            connect(arrow, &QToolButton::clicked, this, [this, id, delta] {
                refocus_ = std::pair{id, delta};
                moveSection(settings_, id, delta);
            });
            if (refocus_ && refocus_->first == id && arrow->isEnabled()) {
                if (refocus_->second == delta || !focus) focus = arrow;
            }
            arrowRow->addWidget(arrow);
        }
        row->layout()->addWidget(arrows);
        column->addWidget(row);
    }
    column->addSpacing(8);
    column->addWidget(groupHeader("Search"));
    for (const BuiltinRow& builtin : kBuiltinRows) column->addWidget(checkRow(builtin.title, builtin.symbol, builtin.key, builtin.sample));
    if (focus) focus->setFocus(Qt::OtherFocusReason);
    refocus_.reset();
}

}  // namespace orvane
