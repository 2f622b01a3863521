/*
 * Stacks the open name-conflict prompts in one column and sizes the window that scrolls them.
 * add() and remove() change the layout and the list of prompts together, then run a callback to
 * tell the outside. A prompt calls remove() on itself once its items are answered, and remove()
 * cuts its ties with detach() before deleting it.
 */
#include "MasterReplaceViewController.h"

#include "ReplaceViewController.h"
#include "desktop/WindowPlacement.h"

#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// Lines are told from prompts by this object name alone, so no prompt may bear it.
const QString kSeparator = u"separator"_s;

bool isSeparator(const QWidget* view) { return view != nullptr && view->objectName() == kSeparator; }

}  // namespace

MasterReplaceViewController::MasterReplaceViewController(QWidget* parent)
    : QWidget(parent), stackView_(new QVBoxLayout(this)) {
  setObjectName(u"MasterReplaceViewController"_s);
  stackView_->setObjectName(u"stackView"_s);
  // Holds the widget at its layout's size hint, so it grows and shrinks as prompts come and go.
  stackView_->setSizeConstraint(QLayout::SetFixedSize);
}

QList<QWidget*> MasterReplaceViewController::arrangedViews() const {
  QList<QWidget*> views;
  for (int i = 0; i < stackView_->count(); ++i)
    if (QWidget* view = stackView_->itemAt(i)->widget()) views.append(view);
  return views;
}

void MasterReplaceViewController::add(ReplaceViewController* prompt) {
  if (!replaceViewControllers_.isEmpty()) {
    auto* line = new QFrame(this);
    line->setObjectName(kSeparator);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    stackView_->addWidget(line);
  }
  prompt->setParent(this);
  stackView_->addWidget(prompt);
  replaceViewControllers_.append(prompt);
  prompt->refresh();
  prompt->show();
  if (changed) changed();
}

void MasterReplaceViewController::remove(ReplaceViewController* prompt) {
  // A prompt no longer in the list is ignored, so a second call for it runs no callback.
  if (!replaceViewControllers_.removeOne(prompt)) return;
  // The prompt may be answering from inside one of its own buttons: it goes once that has returned.
  stackView_->removeWidget(prompt);
  prompt->hide();
  prompt->detach();
  prompt->deleteLater();
  const QList<QWidget*> views = arrangedViews();
  // With prompt, line, prompt in the stack, removing the lower prompt leaves the line last, and it
  // goes too.
  if (!views.isEmpty() && isSeparator(views.last())) {
    stackView_->removeWidget(views.last());
    views.last()->hide();
    views.last()->deleteLater();
  }
  // The last prompt to go runs only `emptied`, not `changed`.
  if (replaceViewControllers_.isEmpty()) {
    if (emptied) emptied();
    return;
  }
  if (changed) changed();
}

MasterReplaceWindowController::MasterReplaceWindowController()
    : QWidget(nullptr, Qt::Dialog), content_(new MasterReplaceViewController()), scrollView_(new QScrollArea(this)) {
  setObjectName(u"MasterReplaceWindowController"_s);
  scrollView_->setObjectName(u"scrollView"_s);
  scrollView_->setFrameShape(QFrame::NoFrame);
  scrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scrollView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scrollView_->setWidget(content_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scrollView_);
}

void MasterReplaceWindowController::fitToContent(const QRect& workArea) {
  const QSize size = WindowPlacement::scrolledFit(content_, scrollView_, workArea, WindowPlacement::kFrameAllowance);
  setFixedSize(size);
  if (!isVisible() || !workArea.isValid()) return;
  const QRect frame = frameGeometry();
  const int bottom = workArea.y() + workArea.height();
  // A frame at y 700, 400 high, in a work area from 0 to 1000 moves up to 600. One 1100 high would
  // get -100, so the maximum holds its top edge at 0.
  if (frame.y() + frame.height() > bottom) move(frame.x(), std::max(bottom - frame.height(), workArea.y()));
}

}  // namespace pelmora
