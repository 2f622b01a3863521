#include "StatusItem.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QToolButton>

namespace pelmora {

namespace {

constexpr int kStandInSize = 32;
constexpr int kStandInInset = 4;

// Shown until the owner sets its own image: a tray refuses to show an item without an icon.
QIcon placeholderIcon() {
  QPixmap pixmap(22, 22);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x3b, 0x7d, 0xd8));
  painter.drawRoundedRect(QRectF(2, 4, 18, 14), 3, 3);
  return QIcon(pixmap);
}

}  // namespace

StatusItem::StatusItem(QObject* parent) : QObject(parent), icon_(placeholderIcon()) {}

StatusItem::~StatusItem() = default;

void StatusItem::setIcon(const QIcon& icon) {
  icon_ = icon;
  if (tray_) tray_->setIcon(icon);
  if (standIn_) standIn_->setIcon(icon);
}

void StatusItem::setToolTip(const QString& text) {
  toolTip_ = text;
  if (tray_) tray_->setToolTip(text);
  if (standIn_) standIn_->setToolTip(text);
}

void StatusItem::setMenu(QMenu* menu) {
  menu_ = menu;
  if (tray_) tray_->setContextMenu(menu);
}

QMenu* StatusItem::menu() const { return menu_; }

void StatusItem::show() {
  if (!tray_ && !standIn_) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
      tray_ = std::make_unique<QSystemTrayIcon>(icon_);
      tray_->setToolTip(toolTip_);
      tray_->setContextMenu(menu_);
      connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A quick second click arrives as a double-click; it is a click of its own all the same.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) onClick();
      });
    } else {
      standIn_ = std::make_unique<QToolButton>();
      standIn_->setObjectName(QStringLiteral("StatusItemStandIn"));
      standIn_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowDoesNotAcceptFocus);
      standIn_->setAttribute(Qt::WA_ShowWithoutActivating);
      standIn_->setAutoRaise(true);
      standIn_->setIcon(icon_);
      standIn_->setIconSize(QSize(22, 22));
      standIn_->setToolTip(toolTip_);
      standIn_->setFixedSize(kStandInSize, kStandInSize);
      if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        standInGeometry_ = QRect(area.x() + area.width() - kStandInSize - kStandInInset, area.y() + kStandInInset,
                                 kStandInSize, kStandInSize);
        standIn_->move(standInGeometry_.topLeft());
      }
      connect(standIn_.get(), &QToolButton::clicked, this, &StatusItem::onClick);
    }
  }
  if (tray_) tray_->show();
  if (standIn_) standIn_->show();
}

void StatusItem::hide() {
  if (tray_) tray_->hide();
  if (standIn_) standIn_->hide();
}

bool StatusItem::isVisible() const {
  if (tray_) return tray_->isVisible();
  return standIn_ && standIn_->isVisible();
}

QRect StatusItem::geometry() const {
  if (tray_) return tray_->geometry();
  if (standIn_ && standIn_->isVisible())
    return standInGeometry_.isValid() ? standInGeometry_ : standIn_->frameGeometry();
  return {};
}

bool StatusItem::contains(const QPoint& globalPosition) const { return geometry().contains(globalPosition); }

void StatusItem::popUpMenu() {
  if (!menu_) return;
  const QRect icon = geometry();
  menu_->popup(icon.isEmpty() ? QCursor::pos() : icon.bottomLeft() + QPoint(0, 1));
}

void StatusItem::onClick() {
  if (menu_)
    popUpMenu();
  else
    emit clicked(QCursor::pos());
}

}  // namespace pelmora

#include "moc_StatusItem.cpp"
