/*
 * Shows the alerts on both sides of a move: refusesFixedRows before it, when a row cannot be
 * moved, and the destructor after it, from the sentences gathered in stayed_. Without an Alerts
 * object nothing is shown, yet a refusal still returns true.
 */
#include "MoveReport.h"

#include "elements/AccountElement.h"
#include "elements/Alerts.h"
#include "elements/CoreContext.h"
#include "elements/FileElement.h"

#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

MoveReport::~MoveReport() {
  if (stayed_.isEmpty() || !CoreContext::exists()) return;
  CoreContext& context = CoreContext::current();
  // The sentences are moved into the closure because this object is gone when it runs.
  context.scheduler().post([&context, told = std::move(stayed_)] {
    if (Alerts* alerts = context.alerts())
      alerts->oneButtonAlert(
          told.size() == 1 ? u"A moved item stayed where it was"_s : u"Some moved items stayed where they were"_s,
          told.join(u"\n"_s), u"OK"_s);
  });
}

bool MoveReport::refusesFixedRows(const QList<std::shared_ptr<FileElement>>& elements) {
  QStringList fixed;
  for (const auto& element : elements) {
    // Null entries are skipped. An account's own row is caught by its type even when
    // isModifiable() is true.
    if (element && (!element->isModifiable() || dynamic_cast<const AccountElement*>(element.get())))
      fixed.append(u"\u201C"_s + element->name() + u"\u201D"_s);
  }
  if (fixed.isEmpty()) return false;
  if (Alerts* alerts = CoreContext::current().alerts())
    alerts->oneButtonAlert(u"Unable to move the files"_s,
                           fixed.join(u", "_s) +
                               (fixed.size() == 1 ? u" belongs to its account and cannot be moved."_s
                                                  : u" belong to their accounts and cannot be moved."_s) +
                               u" Nothing was moved."_s,
                           u"OK"_s);
  return true;
}

}  // namespace pelmora
