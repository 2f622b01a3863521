#pragma once

#include "elements/Alerts.h"

#include <QStringList>

#include <optional>

namespace pelmora::test {

// An alerts double: records each alert as "title|text" and answers from what the test set.
class RecordingAlerts final : public Alerts {
 public:
  void oneButtonAlert(const QString& title, const QString& text, const QString& button) override;
  int twoButtonModal(const QString& title, const QString& text, const QString& first, const QString& second) override;
  void twoButtonInputDialog(const QString& title, const QString& text, const QString& first, const QString& second,
                            const QString& initialText, OnceCallback<void(QString)> completion) override;

  QStringList shown;
  // The buttons of each alert shown, joined by '|'.
  QStringList buttons;
  // The answer of the next two-button alerts.
  int modalAnswer = Alerts::firstButton;
  // The text typed into the next prompts; none answers with the second button.
  std::optional<QString> typed;
};

}  // namespace pelmora::test
