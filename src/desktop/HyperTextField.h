#pragma once

#include <QLabel>
#include <QString>

namespace pelmora {

// A label that reads as a link and opens its address when clicked, through the desktop's workspace (a web
// address in the default browser). The click goes no further.
class HyperTextField final : public QLabel {
  Q_OBJECT
  Q_PROPERTY(QString href READ href WRITE setHref)

 public:
  explicit HyperTextField(const QString& text = QString(), QWidget* parent = nullptr);

  const QString& href() const { return href_; }
  void setHref(const QString& href) { href_ = href; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QString href_;
};

}  // namespace pelmora
