#pragma once

#include <QObject>

#include <memory>

class QMainWindow;

namespace pelmora {

class AppContext;

// Owns the program's windows for the life of the process.
class AppDelegate final : public QObject {
  Q_OBJECT

 public:
  explicit AppDelegate(AppContext& context, QObject* parent = nullptr);
  ~AppDelegate() override;

  void applicationDidFinishLaunching();
  QMainWindow* mainWindow() const { return window_.get(); }

 private:
  AppContext& context_;
  std::unique_ptr<QMainWindow> window_;
};

}  // namespace pelmora
