#pragma once

#include <QObject>

#include <QStringList>

#include <memory>

class QMainWindow;

namespace pelmora {

class AppContext;
class WindowAlerts;

// Owns the program's windows for the life of the process.
class AppDelegate final : public QObject {
  Q_OBJECT

 public:
  explicit AppDelegate(AppContext& context, QObject* parent = nullptr);
  ~AppDelegate() override;

  void applicationDidFinishLaunching();
  // The program was started again without files: shows the window. Always answers true.
  bool applicationShouldHandleReopen();
  // Files opened with the program (given on its command line, or by a later start).
  void openFiles(const QStringList& paths);
  QMainWindow* mainWindow() const { return window_.get(); }

 private:
  AppContext& context_;
  // The alerts of the core, shown by the window side; set into the context for the process's life.
  std::unique_ptr<WindowAlerts> alerts_;
  std::unique_ptr<QMainWindow> window_;
};

}  // namespace pelmora
