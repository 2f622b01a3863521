#pragma once

#include "platform/SingleInstance.h"

#include <QList>
#include <QObject>
#include <QUrl>

namespace pelmora {

class AppDelegate;
class FileManagerActions;

// The file managers' "Copy to Pelmora" and "Move to Pelmora" (`pelmora --service copy|move FILE…`, handed
// over by the later start): the window comes forward, then the browser's destination chooser sends the
// files to the account the user picks, at once when there is only one.
class MacService final : public QObject {
  Q_OBJECT

 public:
  explicit MacService(AppDelegate& delegate, QObject* parent = nullptr);

  // The start-up's registration: the requests of later starts reach this handler, and the action files
  // that are installed run this executable (it may have moved since they were written). A failure to
  // rewrite them is logged.
  void registerWith(SingleInstance& instance, const FileManagerActions& actions);

  void copyService(const QList<QUrl>& urls) { handleService(0, urls); }
  void moveService(const QList<QUrl>& urls) { handleService(1, urls); }
  // `kind` 0 copy, 1 move, which is also the drop mode the account receives. A request made while the
  // accounts are still loading waits for them.
  void handleService(quint8 kind, const QList<QUrl>& urls);

  // The running program's answer to a later start, once the accounts are loaded: files (opened or handed to
  // an action) that no account can take are refused with the reason, which the window shows too; anything
  // else is taken.
  static void answerLaterStart(AppDelegate& delegate, const InstanceRequest& request, SingleInstance::Answer answer);

 private:
  void perform(quint8 kind, const QList<QUrl>& urls);

  AppDelegate& delegate_;
};

}  // namespace pelmora
