/*
 * Puts off making an icon until something asks for its pixels or its sizes. deferredIcon() wraps
 * the maker in an icon engine whose drawing and measuring calls go through icon(), which runs the
 * maker once and keeps the result. AppStyle::standardIcon() hands out such icons for the two
 * extension arrows and leaves other requests to the proxied style.
 */
#include "desktop/AppStyle.h"

#include <QIconEngine>
#include <QPainter>
#include <QPointer>

#include <memory>
#include <optional>

namespace pelmora {

namespace {

class DeferredIconEngine final : public QIconEngine {
 public:
  // Held jointly by an engine and its clones, so a copy of the QIcon that detaches finds the icon
  // already made.
  struct Made {
    std::function<QIcon()> make;
    std::optional<QIcon> icon;
  };

  explicit DeferredIconEngine(std::shared_ptr<Made> made) : made_(std::move(made)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    icon().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return icon().pixmap(size, mode, state);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    return icon().pixmap(size, scale, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return icon().actualSize(size, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return icon().availableSizes(mode, state);
  }
  bool isNull() override { return icon().isNull(); }
  QString key() const override { return QStringLiteral("deferred"); }
  QIconEngine* clone() const override { return new DeferredIconEngine(made_); }

 private:
  const QIcon& icon() {
    // The optional tells "not made yet" from "made but null", so a maker that returns a null icon
    // is not run again.
    if (!made_->icon) made_->icon = made_->make();
    return *made_->icon;
  }

  std::shared_ptr<Made> made_;
};

}  // namespace

QIcon deferredIcon(std::function<QIcon()> make) {
  return QIcon(new DeferredIconEngine(std::make_shared<DeferredIconEngine::Made>(std::move(make), std::nullopt)));
}

AppStyle::AppStyle(const QString& key) : QProxyStyle(key) {}

QIcon AppStyle::standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const {
  // Made at bar construction with neither option nor widget; anything more specific is asked as is.
  if ((icon == SP_ToolBarHorizontalExtensionButton || icon == SP_ToolBarVerticalExtensionButton) && option == nullptr) {
    // The icon may outlive the base style, so the style is held weakly; once it is gone, the first
    // use yields a null icon.
    return deferredIcon(
        [style = QPointer<QStyle>(baseStyle()), icon] { return style ? style->standardIcon(icon) : QIcon(); });
  }
  return QProxyStyle::standardIcon(icon, option, widget);
}

}  // namespace pelmora
