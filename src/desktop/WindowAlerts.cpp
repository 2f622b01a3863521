/*
 * Passes alert requests on to AlertUtil with their texts and results unchanged; only the input
 * dialog wraps its completion on the way.
 */
#include "WindowAlerts.h"

#include "AlertUtil.h"

namespace pelmora {

void WindowAlerts::oneButtonAlert(const QString& title, const QString& text, const QString& button) {
  AlertUtil::oneButtonAlert(title, text, button);
}

int WindowAlerts::twoButtonModal(const QString& title, const QString& text, const QString& first,
                                 const QString& second) {
  return AlertUtil::twoButtonModal(title, text, first, second);
}

void WindowAlerts::twoButtonInputDialog(const QString& title, const QString& text, const QString& first,
                                        const QString& second, const QString& initialText,
                                        OnceCallback<void(QString)> completion) {
  // The shared pointer lets the lambda be copied even if the completion cannot be, and all copies
  // then refer to the same one.
  auto shared = std::make_shared<OnceCallback<void(QString)>>(std::move(completion));
  AlertUtil::inputDialog(nullptr, title, text, initialText, first, second, false,
                         [shared](const std::optional<QString>& answer) {
                           // Without an answer the completion is not called, whereas an empty
                           // string still counts as an answer.
                           if (answer && *shared) (*shared)(*answer);
                         });
}

}  // namespace pelmora
