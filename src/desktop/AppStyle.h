#pragma once

#include <QIcon>
#include <QProxyStyle>

#include <functional>

namespace pelmora {

// The desktop's own style with one difference: the arrows of a menu bar's or tool bar's overflow
// button are read from their image files when first drawn, not when the bar is made. Qt reads a
// standard icon's file at once, and reading the first image file loads every image format plugin, which
// would otherwise all load before the window's first paint.
class AppStyle final : public QProxyStyle {
 public:
  // Wraps the style named `key` ("fusion", ...), the one the application would use otherwise.
  explicit AppStyle(const QString& key);
  QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                     const QWidget* widget = nullptr) const override;
};

// An icon made by `make` the first time it is drawn or measured; copies share what was made.
QIcon deferredIcon(std::function<QIcon()> make);

}  // namespace pelmora
