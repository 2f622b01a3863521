#include "MasterReplaceViewController.h"

#include "ReplaceViewController.h"

#include <QFrame>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

const QString kSeparator = u"separator"_s;

bool isSeparator(const QWidget* view) { return view != nullptr && view->objectName() == kSeparator; }

}  // namespace

MasterReplaceViewController::MasterReplaceViewController(QWidget* parent)
    : QWidget(parent), stackView_(new QVBoxLayout(this)) {
  setObjectName(u"MasterReplaceViewController"_s);
  stackView_->setObjectName(u"stackView"_s);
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
}

void MasterReplaceViewController::remove(ReplaceViewController* prompt) {
  if (!replaceViewControllers_.removeOne(prompt)) return;
  // The prompt may be answering from inside one of its own buttons: it goes once that has returned.
  stackView_->removeWidget(prompt);
  prompt->hide();
  prompt->detach();
  prompt->deleteLater();
  const QList<QWidget*> views = arrangedViews();
  if (!views.isEmpty() && isSeparator(views.last())) {
    stackView_->removeWidget(views.last());
    views.last()->hide();
    views.last()->deleteLater();
  }
  if (replaceViewControllers_.isEmpty() && emptied) emptied();
}

MasterReplaceWindowController::MasterReplaceWindowController()
    : QWidget(nullptr, Qt::Window), content_(new MasterReplaceViewController(this)) {
  setObjectName(u"MasterReplaceWindowController"_s);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(content_);
}

}  // namespace pelmora
