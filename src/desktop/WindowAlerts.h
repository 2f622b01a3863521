#pragma once

#include "elements/Alerts.h"

#include <QPointer>
#include <QWidget>

namespace pelmora {

// The window side of the core's alerts: the dialogs of AlertUtil. Also knows the window of the current
// mode, on which the dialogs that are given no window appear as sheets.
class WindowAlerts final : public Alerts {
 public:
  void oneButtonAlert(const QString& title, const QString& text, const QString& button) override;
  int twoButtonModal(const QString& title, const QString& text, const QString& first, const QString& second) override;
  void twoButtonInputDialog(const QString& title, const QString& text, const QString& first, const QString& second,
                            const QString& initialText, OnceCallback<void(QString)> completion) override;

  QWidget* modeWindow() const { return modeWindow_; }
  void setModeWindow(QWidget* window) { modeWindow_ = window; }

 private:
  QPointer<QWidget> modeWindow_;
};

}  // namespace pelmora
