/*
 * Puts an icon in the system tray whose click toggles the shelf and whose menu opens the
 * application or toggles the shelf. Icons are painted in code. What the item does goes through the
 * callbacks in the actions, and an unset one is skipped. After an addition the icon changes for a
 * moment, and a delayed call on the main executor changes it back.
 */
#include "ui/shell/tray_item.h"

#include "base/executor.h"
#include "ui/kit/honeycomb.h"
#include "ui/kit/hot_key_choice.h"

#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <chrono>
#include <cmath>

namespace orvane {
namespace {

using namespace std::chrono_literals;

constexpr auto kFlashTime = 1200ms;

template <class Paint>
QIcon drawnIcon(Paint paint) {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        paint(p, QRectF(0, 0, size, size).adjusted(size * 0.06, size * 0.06, -size * 0.06, -size * 0.06));
        // The painter must let go of the pixmap before the icon takes it.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

// Honey reads on light and dark panels alike; the dark rim keeps the edge on light ones.
QIcon trayMarkIcon() {
    return drawnIcon([](QPainter& p, QRectF box) {
        // Half of the pen falls outside the outline, so the rim is taken off the height first. At
        // size 16 the box is 14.08 high, the rim about 1.01 and the radius passed about 6.54.
        const qreal rim = std::max(1.0, box.height() / 14);
        p.setPen(QPen(honeyColour().darker(170), rim));
        p.setBrush(honeyColour());
        p.drawPolygon(hexagon(box.center(), (box.height() - rim) / 2));
    });
}

QIcon trayAddedIcon() {
    return drawnIcon([](QPainter& p, QRectF box) {
        paintCheckmarkCircle(p, box, honeyColour(), Qt::white);
    });
}

TrayItem::TrayItem(MainExecutor& main, Actions actions)
    : main_(main),
      actions_(std::move(actions)),
      menu_(std::make_unique<QMenu>()),
      icon_(std::make_unique<QSystemTrayIcon>()),
      flashGeneration_(std::make_shared<int>(0)) {
    icon_->setIcon(trayMarkIcon());
    refreshToolTip();
    rebuildMenu();
    // Rebuilt at each opening, so the title shows the shortcut as it is then.
    QObject::connect(menu_.get(), &QMenu::aboutToShow, [this] { rebuildMenu(); });
    icon_->setContextMenu(menu_.get());
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a plain click toggles; a context click is left to the menu.
        if (reason == QSystemTrayIcon::Trigger && actions_.toggleShelf) actions_.toggleShelf();
    });
    icon_->show();
}

TrayItem::~TrayItem() = default;

bool TrayItem::trayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TrayItem::refreshToolTip() {
    const std::string label = actions_.hotKeyLabel ? actions_.hotKeyLabel() : std::string(HotKeyChoice::kDefaultLabel);
    icon_->setToolTip(QString::fromStdString(trayToolTip(label)));
}

void TrayItem::rebuildMenu() {
    // Clearing deletes the old actions and their connections with them.
    menu_->clear();
    QObject::connect(menu_->addAction(QStringLiteral("Open Orvane")), &QAction::triggered, [this] {
        if (actions_.openOrvane) actions_.openOrvane();
    });
    const std::string label = actions_.hotKeyLabel ? actions_.hotKeyLabel() : std::string(HotKeyChoice::kDefaultLabel);
    const QString title = QStringLiteral("Show Drop Shelf   ") + QString::fromStdString(readableHotKeyLabel(label));
    QObject::connect(menu_->addAction(title), &QAction::triggered, [this] {
        if (actions_.toggleShelf) actions_.toggleShelf();
    });
}

void TrayItem::flashAdded() {
    const int generation = ++*flashGeneration_;
    flashing_ = true;
    icon_->setIcon(trayAddedIcon());
    // Flashes at 0 and 800 ms: the call at 1200 ms holds generation 1, finds 2 and does nothing;
    // the one at 2000 ms restores the mark. The token expires with the item, so a late call
    // touches no member.
    main_.postAfter(kFlashTime, [this, token = std::weak_ptr<int>(flashGeneration_), generation] {
        const std::shared_ptr<int> alive = token.lock();
        if (!alive || *alive != generation) return;  // gone, or a later flash restarted the time
        flashing_ = false;
        icon_->setIcon(trayMarkIcon());
    });
}

}  // namespace orvane
