/*
 * Keeps an icon with its tool tip, menu and highlight on screen, as a system tray icon or, without
 * a tray, as a small tool button. The first show() chooses between the two, and the choice holds
 * for the object's life. Until then the setters only store their values, which show() uses when it
 * creates the item; later changes go to the one that exists. Clicks on either end in onClick().
 */
#include "StatusItem.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPalette>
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
  // A new pixmap's pixels are undefined, so they are cleared before the shape is drawn.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x3b, 0x7d, 0xd8));
  painter.drawRoundedRect(QRectF(2, 4, 18, 14), 3, 3);
  return QIcon(pixmap);
}

// The pressed look of a tray button: the image in the highlighted text's colour on a rounded field of the
// highlight colour.
QPixmap selectedForm(const QPixmap& normal) {
  const QPalette palette = QGuiApplication::palette();
  QPixmap glyph(normal.size());
  // Both canvases take the image's pixel ratio. Without it, a 44-pixel image of ratio 2 would be
  // drawn 22 wide on a canvas 44 wide.
  glyph.setDevicePixelRatio(normal.devicePixelRatio());
  glyph.fill(Qt::transparent);
  {
    QPainter painter(&glyph);
    painter.drawPixmap(0, 0, normal);
    // SourceIn keeps the fill only where the image has alpha, so its shape and soft edges stay
    // while its own colours go.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(glyph.rect(), palette.color(QPalette::HighlightedText));
  }
  QPixmap selected(normal.size());
  selected.setDevicePixelRatio(normal.devicePixelRatio());
  selected.fill(Qt::transparent);
  QPainter painter(&selected);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(palette.color(QPalette::Highlight));
  const QSizeF size = normal.deviceIndependentSize();
  painter.drawRoundedRect(QRectF(QPointF(0, 0), size), 4, 4);
  painter.drawPixmap(0, 0, glyph);
  return selected;
}

QIcon withSelectedForm(const QIcon& icon) {
  QList<QSize> sizes = icon.availableSizes(QIcon::Normal);
  // An icon may list no sizes, as a scalable one can; without these the loop would build an empty
  // icon.
  if (sizes.isEmpty()) sizes = {QSize(22, 22), QSize(44, 44)};
  // An icon keeps its own selected form only when the sizes match exactly: with 22 and 44 normal
  // but only 22 selected, both are drawn anew.
  if (icon.availableSizes(QIcon::Selected) == sizes) return icon;
  QIcon result;
  for (const QSize& size : sizes) {
    const QPixmap normal = icon.pixmap(size);
    result.addPixmap(normal, QIcon::Normal);
    result.addPixmap(selectedForm(normal), QIcon::Selected);
  }
  return result;
}

}  // namespace

// Draws pixmaps and reads the palette, so the application object must already exist.
StatusItem::StatusItem(QObject* parent) : QObject(parent), icon_(withSelectedForm(placeholderIcon())) {}

// Defined here because the header only declares the classes that the unique pointers delete.
StatusItem::~StatusItem() = default;

void StatusItem::setIcon(const QIcon& icon) {
  icon_ = withSelectedForm(icon);
  showIcon();
}

void StatusItem::setHighlighted(bool highlighted) {
  if (highlighted_ == highlighted) return;
  highlighted_ = highlighted;
  showIcon();
  if (standIn_) standIn_->setDown(highlighted);
}

QIcon StatusItem::shownIcon() const {
  if (!highlighted_) return icon_;
  QIcon shown;
  // Adds each selected pixmap under the normal mode, so the tray or button shows it without
  // knowing about the highlight.
  for (const QSize& size : icon_.availableSizes(QIcon::Selected)) shown.addPixmap(icon_.pixmap(size, QIcon::Selected));
  return shown;
}

void StatusItem::showIcon() {
  const QIcon shown = shownIcon();
  if (tray_) tray_->setIcon(shown);
  if (standIn_) standIn_->setIcon(shown);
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
      tray_ = std::make_unique<QSystemTrayIcon>(shownIcon());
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
      standIn_->setIcon(shownIcon());
      standIn_->setIconSize(QSize(22, 22));
      standIn_->setToolTip(toolTip_);
      standIn_->setFixedSize(kStandInSize, kStandInSize);
      if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // On an area at (0, 0) and 1920 wide, x is 1920 - 32 - 4 = 1884 and y is 4.
        standInGeometry_ = QRect(area.x() + area.width() - kStandInSize - kStandInInset, area.y() + kStandInInset,
                                 kStandInSize, kStandInSize);
        standIn_->move(standInGeometry_.topLeft());
      }
      connect(standIn_.get(), &QToolButton::clicked, this, &StatusItem::onClick);
    }
  }
  // Outside the creating branch, so showing again after hide() brings back the same item.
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
  // bottomLeft() is still inside the icon: with y 4 and height 32 it is 35, so the menu opens at
  // 36. Without a known place the pointer's position serves.
  menu_->popup(icon.isEmpty() ? QCursor::pos() : icon.bottomLeft() + QPoint(0, 1));
}

void StatusItem::onClick() {
  // The guarded pointer turns null when the menu's owner deletes it, and clicks then emit the
  // signal again.
  if (menu_)
    popUpMenu();
  else
    emit clicked(QCursor::pos());
}

}  // namespace pelmora

#include "moc_StatusItem.cpp"
