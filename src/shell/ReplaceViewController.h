#pragma once

#include "elements/ReplacePrompt.h"

#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

namespace pelmora {

class MasterReplaceViewController;

// One name-conflict prompt: asks about its items one at a time, first to last, with Keep Both, Stop and
// Replace, and a check box that gives the answer to every item still waiting.
class ReplaceViewController final : public QWidget {
 public:
  ReplaceViewController(MasterReplaceViewController* master, const QList<QUrl>& fileUrls, bool isMove,
                        ReplacePrompt::Handler callback, QWidget* parent = nullptr);

  // The question about the item at `url`, which a move or a copy brings.
  static QString question(const QUrl& url, bool isMove);

  // The items still waiting for an answer; the first is the one asked about.
  const QList<QUrl>& fileUrls() const { return fileUrls_; }
  QLabel* textField() const { return textField_; }
  QCheckBox* applyAllButton() const { return applyAllButton_; }

  // Shows the question about the first waiting item; with none left the prompt goes.
  void refresh();
  // The answers of the three buttons.
  void stop();
  void keepBoth();
  void replace();
  // The prompt has left its window: no answer can come any more.
  void detach();

 private:
  void answer(ReplaceResponse response);

  QPointer<MasterReplaceViewController> master_;
  QList<QUrl> fileUrls_;
  bool isMove_;
  ReplacePrompt::Handler callback_;
  QLabel* textField_;
  QCheckBox* applyAllButton_;
};

}  // namespace pelmora
