#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QMenu;
class QWidget;

namespace pelmora {

class AboutWindowController;
class CoreContext;
class Updater;

// The About window and the update commands: "Check for Updates…", the checkbox "Automatically check for
// updates" and the start-up's check. One per program, owned by the application delegate.
class Plus final : public QObject {
  Q_OBJECT

 public:
  using UpdaterFactory = std::function<std::unique_ptr<Updater>()>;

  // `version` and `build` are what About shows and what the feed is compared with: this build's unless
  // given.
  explicit Plus(CoreContext& context, QString version = QStringLiteral(PELMORA_VERSION),
                QString build = QString::number(PELMORA_BUILD_NUMBER), QObject* parent = nullptr);
  ~Plus() override;

  // Makes the updater on its first use; by default it reads the feed this build names.
  void setUpdaterFactory(UpdaterFactory factory) { updaterFactory_ = std::move(factory); }
  // The one updater, made on first use.
  Updater& updaterController();

  // "Check for Updates…": says whether a newer Pelmora exists.
  void checkForUpdates();
  // The checkbox's action: automatic checks on or off at once.
  void autoCheckUpdates(bool on);
  // A new checkbox "Automatically check for updates" that shows the updater's setting, follows its changes
  // and writes it. The caller places it.
  QCheckBox* updateCheckbox(QWidget* parent = nullptr);
  // Puts "Check for Updates…" into the application menu at index 1, directly below its first item.
  QAction* addUpdateCommand(QMenu& applicationMenu);
  // The start-up's check: one, quiet unless an update exists, only while automatic checks are on.
  void checkAtStartup();

  // Shows the About window, made on first use and kept.
  void showAbout();
  AboutWindowController* aboutWindowController() const { return aboutWindowController_.get(); }

 private:
  CoreContext& context_;
  const QString version_;
  const QString build_;
  UpdaterFactory updaterFactory_;
  std::unique_ptr<Updater> updater_;
  std::unique_ptr<AboutWindowController> aboutWindowController_;
};

}  // namespace pelmora
