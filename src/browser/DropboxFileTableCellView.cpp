/*
 * Adds a link item and a web item to the cloud row's menu and governs web viewing by one stored
 * answer with three states: yes, no and not yet asked. The menu reads that answer to decide
 * whether to offer the item, and viewSingleOnWeb reads it again and writes it after asking.
 */
#include "DropboxFileTableCellView.h"

#include "ViewController.h"
#include "browser/BrowserContext.h"
#include "cloud/CloudFileElement.h"
#include "desktop/AlertUtil.h"
#include "elements/Defaults.h"

#include <QAction>
#include <QPointer>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

QList<QAction*> DropboxFileTableCellView::primaryMenuItems(ViewController& browser, const Ptr& element,
                                                           QObject* owner) const {
  QList<QAction*> items = CloudFileTableCellView::primaryMenuItems(browser, element, owner);
  const auto row = std::dynamic_pointer_cast<CloudFileElement>(element);
  const std::weak_ptr<FileElement> weak = element;
  QPointer<ViewController> view(&browser);
  if (row && row->isWebViewable()) {
    QAction* copy = item(owner, u"Copy Shareable Link"_s);
    // Dropbox makes no difference between kinds of link: the item's own one, or a new public one.
    QObject::connect(copy, &QAction::triggered, owner, [this, weak, view] {
      if (const Ptr e = weak.lock(); e && view) sharedLink(*view, e, std::nullopt);
    });
    items.append(copy);
  }
  // Unset counts as yes here, since the item has to be offered for the question ever to be asked.
  if (browser.context().defaults().dropboxViewOnWebOk.enabled().value_or(true)) {
    QAction* web = item(owner, u"View on Web"_s);
    QObject::connect(web, &QAction::triggered, owner, [weak, view] {
      if (const Ptr e = weak.lock(); e && view) viewSingleOnWeb(*view, e);
    });
    // Goes in front of the cloud row's items, though it is made last.
    items.prepend(web);
  }
  return items;
}

void DropboxFileTableCellView::viewSingleOnWeb(ViewController& browser, const Ptr& element) {
  if (!std::dynamic_pointer_cast<CloudFileElement>(element)) return;
  OptionalBoolDefault& allowed = browser.context().defaults().dropboxViewOnWebOk;
  // A stored no still matters here: a menu built before the refusal can carry the item.
  if (const std::optional<bool> answered = allowed.enabled()) {
    if (*answered) std::static_pointer_cast<CloudFileElement>(element)->viewOnWeb();
    return;
  }
  if (!browser.isVisible()) return;
  const std::weak_ptr<FileElement> weak = element;
  AlertUtil::twoButtonDialog(
      &browser, u"Viewing Dropbox Files in the Browser"_s,
      u"For all Dropbox files and folders that do not already have a shareable link, one is generated for "
      "viewing then immediately removed."_s,
      u"OK"_s, u"Not OK, disable this functionality"_s, [weak, &allowed](int answer) {
        if (answer != AlertUtil::firstButton) {
          allowed.setEnabled(false);
          return;
        }
        // The yes is stored even when the item has gone in the meantime, so the next view does not
        // ask again.
        if (const auto e = std::dynamic_pointer_cast<CloudFileElement>(weak.lock())) e->viewOnWeb();
        allowed.setEnabled(true);
      });
}

}  // namespace pelmora
