#pragma once

#include "platform/OnceCallback.h"

#include <QString>

namespace pelmora {

// The application's modal alerts and name prompts, on the main thread.
class Alerts {
 public:
  // The answers of a two-button alert.
  static constexpr int firstButton = 1000;
  static constexpr int secondButton = 1001;

  virtual ~Alerts() = default;

  // A warning with one button; returns when the user dismisses it.
  virtual void oneButtonAlert(const QString& title, const QString& text, const QString& button) = 0;
  // A warning with two buttons in this order; returns firstButton or secondButton.
  virtual int twoButtonModal(const QString& title, const QString& text, const QString& first,
                             const QString& second) = 0;
  // A prompt with a text field (Rename, New Folder, New File): `completion` gets the typed text when the
  // first button is chosen, and is dropped uncalled otherwise.
  virtual void twoButtonInputDialog(const QString& title, const QString& text, const QString& first,
                                    const QString& second, const QString& initialText,
                                    OnceCallback<void(QString)> completion) = 0;
};

}  // namespace pelmora
