#include "RecordingAlerts.h"

using namespace Qt::Literals::StringLiterals;

namespace pelmora::test {

void RecordingAlerts::oneButtonAlert(const QString& title, const QString& text, const QString&) {
  shown.append(title + u'|' + text);
}

int RecordingAlerts::twoButtonModal(const QString& title, const QString& text, const QString&, const QString&) {
  shown.append(title + u'|' + text);
  return modalAnswer;
}

void RecordingAlerts::twoButtonInputDialog(const QString& title, const QString& text, const QString&, const QString&,
                                           const QString&, OnceCallback<void(QString)> completion) {
  shown.append(title + u'|' + text);
  if (typed) completion(*typed);
}

}  // namespace pelmora::test
