/*
 * Asks about the first waiting item and passes each answer to the callback with the items it
 * covers. Keep Both and Replace take one item or, with the box checked, all of them, then show the
 * next question or remove the prompt; Stop ends the whole prompt. The callback may remove or
 * destroy the prompt while it runs, so the answering methods work on a copy of it and check that
 * the prompt still exists afterwards.
 */
#include "ReplaceViewController.h"

#include "MasterReplaceViewController.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

constexpr int kTextWidth = 380;

QPushButton* answerButton(const QString& title, const QString& name, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setObjectName(name);
  // Keeps a button from becoming a dialog's default merely by taking the focus.
  button->setAutoDefault(false);
  return button;
}

}  // namespace

ReplaceViewController::ReplaceViewController(MasterReplaceViewController* master, const QList<QUrl>& fileUrls,
                                             bool isMove, ReplacePrompt::Handler callback, QWidget* parent)
    : QWidget(parent),
      master_(master),
      fileUrls_(fileUrls),
      isMove_(isMove),
      callback_(std::move(callback)),
      textField_(new QLabel(this)),
      applyAllButton_(new QCheckBox(u"Apply to All"_s, this)) {
  setObjectName(u"ReplaceViewController"_s);
  textField_->setObjectName(u"textField"_s);
  // File names are shown literally, even when they contain something that looks like markup.
  textField_->setTextFormat(Qt::PlainText);
  textField_->setWordWrap(true);
  textField_->setFixedWidth(kTextWidth);
  applyAllButton_->setObjectName(u"applyAllButton"_s);
  QPushButton* keepBothButton = answerButton(u"Keep Both"_s, u"keepBoth"_s, this);
  QPushButton* stopButton = answerButton(u"Stop"_s, u"stop"_s, this);
  QPushButton* replaceButton = answerButton(u"Replace"_s, u"replace"_s, this);
  connect(keepBothButton, &QPushButton::clicked, this, [this] { keepBoth(); });
  connect(stopButton, &QPushButton::clicked, this, [this] { stop(); });
  connect(replaceButton, &QPushButton::clicked, this, [this] { replace(); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(textField_);
  auto* buttons = new QHBoxLayout();
  buttons->addWidget(applyAllButton_);
  buttons->addStretch(1);
  buttons->addWidget(keepBothButton);
  buttons->addWidget(stopButton);
  buttons->addWidget(replaceButton);
  layout->addLayout(buttons);
}

QString ReplaceViewController::question(const QUrl& url, bool isMove) {
  return u"An item named \""_s + url.fileName() +
         u"\" already exists in this location. Do you want to replace it with the one you're "_s +
         (isMove ? u"moving?"_s : u"copying?"_s);
}

void ReplaceViewController::refresh() {
  if (fileUrls_.isEmpty()) {
    // remove() detaches this prompt and schedules its deletion, so nothing may follow but the
    // return.
    if (master_) master_->remove(this);
    return;
  }
  // With one item left the box would make no difference to the answer, so it is hidden.
  applyAllButton_->setVisible(fileUrls_.size() > 1);
  textField_->setText(question(fileUrls_.first(), isMove_));
}

void ReplaceViewController::stop() {
  if (!callback_) return;
  // The handler may present another prompt; this one goes either way.
  const ReplacePrompt::Handler callback = callback_;
  // Becomes null if the handler destroys the prompt; no member may be touched after that.
  const QPointer<ReplaceViewController> self(this);
  fileUrls_.clear();
  // The list is empty because Stop covers everything still waiting, whether or not the box is
  // checked.
  callback(ReplaceResponse::stop, {});
  if (self && master_) master_->remove(this);
}

void ReplaceViewController::keepBoth() { answer(ReplaceResponse::keepBoth); }

void ReplaceViewController::replace() { answer(ReplaceResponse::replace); }

void ReplaceViewController::answer(ReplaceResponse response) {
  // Nothing is answered after detach() or once every item has been taken.
  if (!callback_ || fileUrls_.isEmpty()) return;
  const bool toAll = applyAllButton_->isChecked();
  QList<QUrl> answered;
  // With a, b and c waiting, an unchecked box hands over a and leaves b as the next question; a
  // checked one hands over all three. The items leave the list before the callback runs, so a
  // nested answer cannot cover them again.
  if (toAll)
    answered.swap(fileUrls_);
  else
    answered.append(fileUrls_.takeFirst());
  const ReplacePrompt::Handler callback = callback_;
  const QPointer<ReplaceViewController> self(this);
  callback(response, answered);
  if (!self) return;
  if (!fileUrls_.isEmpty())
    refresh();
  else if (master_)
    master_->remove(this);
}

void ReplaceViewController::detach() {
  // Without a callback, stop() and answer() return at once, so a click before the deferred
  // deletion has no effect. A callback that led here still runs from its caller's copy.
  callback_ = nullptr;
  fileUrls_.clear();
  master_ = nullptr;
}

}  // namespace pelmora
