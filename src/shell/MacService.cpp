/*
 * Brings files handed over by a later start of the program to the browser's destination chooser.
 * Both paths, the service request and the answer to the later start, first wait on loadAccounts,
 * since neither can judge the files before the accounts are known. Browser and window are looked
 * up only inside the callbacks, when the work is due.
 */
#include "MacService.h"

#include "browser/AppUI.h"
#include "browser/BrowserPane.h"
#include "browser/ViewController.h"
#include "browser/WindowController.h"
#include "elements/AccountService.h"
#include "platform/FileManagerActions.h"
#include "platform/SingleInstance.h"
#include "shell/AppContext.h"
#include "shell/AppDelegate.h"

#include <QPointer>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// The browser's view controller that the mode shows now; none while it shows the Add Account view. Looked
// up at each request: the browser is made anew when accounts come back after the last one went.
ViewController* shownViewController(const AppUI* appUI) {
  if (appUI == nullptr || appUI->windowController() == nullptr) return nullptr;
  auto* pane = dynamic_cast<BrowserPane*>(appUI->windowController()->browser());
  return pane != nullptr ? &pane->viewController() : nullptr;
}

}  // namespace

MacService::MacService(AppDelegate& delegate, QObject* parent) : QObject(parent), delegate_(delegate) {}

void MacService::registerWith(SingleInstance& instance, const FileManagerActions& actions) {
  connect(&instance, &SingleInstance::serviceRequested, this, &MacService::handleService);
  if (const Result<void> rewritten = actions.rewriteExisting(); !rewritten)
    delegate_.context().log(u"Unable to update the file manager actions:\n"_s + rewritten.error().description);
}

void MacService::handleService(quint8 kind, const QList<QUrl>& urls) {
  // Loading may end after this object is gone; the guarded pointer then turns the callback into a
  // no-op.
  QPointer<MacService> self(this);
  // At once when the accounts are there; else when their loading ends.
  delegate_.loadAccounts([self, kind, urls] {
    if (self) self->perform(kind, urls);
  });
}

void MacService::answerLaterStart(AppDelegate& delegate, const InstanceRequest& request,
                                  SingleInstance::Answer answer) {
  // A plain start brings nothing that could be refused, so it is answered without waiting for the
  // accounts.
  if (!request.service && request.files.isEmpty()) {
    answer(std::nullopt);
    return;
  }
  // Held by shared_ptr, so that copies of the callback use one and the same answer.
  auto shared = std::make_shared<SingleInstance::Answer>(std::move(answer));
  const QPointer<AppDelegate> guarded(&delegate);
  delegate.loadAccounts([guarded, shared] {
    if (!*shared) return;
    if (!guarded) {
      (*shared)(std::nullopt);
      return;
    }
    // No reason means the files are taken. The later start gets its answer before the window shows
    // the refusal.
    const std::optional<QString> reason =
        ViewController::noDestinationReason(guarded->context().accountService().accounts());
    (*shared)(reason);
    if (!reason) return;
    if (AppUI* appUI = guarded->appUI()) appUI->show();
    if (ViewController* viewController = shownViewController(guarded->appUI()))
      viewController->refuseFiles(*reason);
    else
      guarded->context().log(u"Files not received:\n"_s + *reason);
  });
}

void MacService::perform(quint8 kind, const QList<QUrl>& urls) {
  if (AppUI* appUI = delegate_.appUI()) appUI->show();
  // The kind goes in twice because service and drop mode share their numbers: a move passes 1 for
  // both.
  if (ViewController* viewController = shownViewController(delegate_.appUI()))
    viewController->chooseDestinationAccount(kind, urls, kind);
}

}  // namespace pelmora

#include "moc_MacService.cpp"
