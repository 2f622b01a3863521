/*
 * Logs alerts in two parallel lists, so the same index in both gives an alert's wording and its
 * buttons. No call waits for a user.
 */
#include "RecordingAlerts.h"

using namespace Qt::Literals::StringLiterals;

namespace pelmora::test {

void RecordingAlerts::oneButtonAlert(const QString& title, const QString& text, const QString& button) {
  shown.append(title + u'|' + text);
  buttons.append(button);
}

int RecordingAlerts::twoButtonModal(const QString& title, const QString& text, const QString& first,
                                    const QString& second) {
  shown.append(title + u'|' + text);
  buttons.append(first + u'|' + second);
  return modalAnswer;
}

void RecordingAlerts::twoButtonInputDialog(const QString& title, const QString& text, const QString& first,
                                           const QString& second, const QString&,
                                           OnceCallback<void(QString)> completion) {
  shown.append(title + u'|' + text);
  buttons.append(first + u'|' + second);
  // The completion runs before this call returns; with nothing typed it is not called at all.
  if (typed) completion(*typed);
}

}  // namespace pelmora::test
