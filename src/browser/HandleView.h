#pragma once

#include <QWidget>

namespace pelmora {

class MainWindow;

// The drag handle at the top of the menu-bar window: an open hand, closed while dragging.
class HandleView final : public QWidget {
  Q_OBJECT

 public:
  explicit HandleView(QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  MainWindow* mainWindow() const;
};

}  // namespace pelmora
