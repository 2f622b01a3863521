/*
 * Builds the menu of an upload row, whose action finds the row again when it is triggered.
 */
#include "UploadTableCellView.h"

#include "OutlineModel.h"
#include "ViewController.h"
#include "cloud/CloudFileElement.h"

#include <QAction>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

QList<QAction*> UploadTableCellView::menuItems(ViewController& browser, const QModelIndex& index,
                                               QObject* owner) const {
  // Held weakly so that an open menu does not keep the row alive; once it is gone, Cancel does
  // nothing.
  const std::weak_ptr<FileElement> weak = browser.model().elementAt(index);
  if (weak.expired()) return {};
  QAction* cancel = item(owner, u"Cancel"_s);
  QObject::connect(cancel, &QAction::triggered, owner, [weak] {
    if (const auto row = std::dynamic_pointer_cast<CloudFileElement>(weak.lock())) row->cancelUpload();
  });
  return {cancel};
}

}  // namespace pelmora
