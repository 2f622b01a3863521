#pragma once

#include "platform/OnceCallback.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

class QWidget;

namespace pelmora {

// Every alert and input dialog of the program. The first button answers 1000 and the second 1001; every
// caller treats any answer but 1000 as a refusal. Return takes the first button; Escape takes only a
// button titled "Cancel".
//
// The dialogs that take a window are sheets on it: they return at once and the completion runs when the
// sheet ends. Without a window they go on the window of the current mode (WindowAlerts::modeWindow), and
// where there is none they run application-modal, the completion having run when the call returns.
// Main thread only.
class AlertUtil {
 public:
  AlertUtil() = delete;

  static constexpr int firstButton = 1000;
  static constexpr int secondButton = 1001;

  // A warning with one button, application-modal, over the window of the current mode while that is shown.
  static void oneButtonAlert(const QString& title, const QString& text, const QString& buttonText);
  // A warning with one button, a sheet on `window` (or on the mode's window).
  static void oneButtonDialog(QWidget* window, const QString& title, const QString& text, const QString& buttonText);
  // A warning with two buttons, application-modal and placed the same way; returns the answer.
  static int twoButtonModal(const QString& title, const QString& text, const QString& okButtonText,
                            const QString& cancelButtonText);
  // A warning with two buttons; `completion` gets every answer.
  static void twoButtonDialog(QWidget* window, const QString& title, const QString& text, const QString& okButtonText,
                              const QString& cancelButtonText, OnceCallback<void(int)> completion);
  // A text prompt with `okButtonText` and "Cancel". `completion` gets the field's text (an empty one too)
  // for the first button and none otherwise. With `isFilename` the field is a FilenameTextField.
  static void twoButtonInputDialog(QWidget* window, const QString& title, const std::optional<QString>& text,
                                   const QString& defaultValue, const QString& okButtonText, bool isFilename,
                                   OnceCallback<void(std::optional<QString>)> completion);
  // The same with another second button (the alerts of the core name theirs).
  static void inputDialog(QWidget* window, const QString& title, const std::optional<QString>& text,
                          const QString& defaultValue, const QString& okButtonText, const QString& cancelButtonText,
                          bool isFilename, OnceCallback<void(std::optional<QString>)> completion);
  // A choice among `options` (the first one chosen to begin with), always a sheet on `window`, with
  // `okButtonText` and "Cancel"; `completion` gets the chosen index for the first button (-1 when there
  // were no options) and none otherwise.
  static void twoButtonDropdownDialog(QWidget* window, const QString& title, const std::optional<QString>& text,
                                      const QStringList& options, const QString& okButtonText,
                                      OnceCallback<void(std::optional<int>)> completion);

  // The pulse that draws the eye to a row's name when the answer it waited for arrives: the name's
  // opacity goes from 0.3 to 1.0 over pulseDuration, easing in and out. The painter of the row asks for
  // the opacity `elapsed` after the start; from the end on (and before the start) it is 1, so the name
  // ends as it was.
  static constexpr std::chrono::milliseconds pulseDuration{550};
  static double pulseOpacity(std::chrono::milliseconds elapsed);
};

}  // namespace pelmora
