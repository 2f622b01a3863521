/*
 * Fills a column with drop targets by discarding the old ones and building them all anew. The
 * constructor makes only the empty column and ties four notifications to that one rebuild, so the
 * pane's maker has to call reloadAccountViews once itself, as DragListener does when it arms.
 */
#include "DropPaneViewController.h"

#include "AppContext.h"

#include "elements/AccountService.h"
#include "elements/Defaults.h"
#include "platform/Notifications.h"

#include <QVBoxLayout>

namespace pelmora {

namespace {

// Three targets take 6 + 4 + 4 + 6 = 20 pixels of height besides their own.
constexpr int kEdgeInset = 6;
constexpr int kSpacing = 4;

}  // namespace

DropPaneViewController::DropPaneViewController(AppContext& context, DropStackView::DraggedItems draggedItems,
                                               QWidget* parent)
    : QWidget(parent), context_(context), draggedItems_(std::move(draggedItems)) {
  setObjectName(QStringLiteral("DropPaneViewController"));
  containerStackView_ = new QVBoxLayout(this);
  containerStackView_->setContentsMargins(kEdgeInset, kEdgeInset, kEdgeInset, kEdgeInset);
  containerStackView_->setSpacing(kSpacing);
  // Keeps the widget at its layout's size hint, so it grows and shrinks with the targets.
  containerStackView_->setSizeConstraint(QLayout::SetFixedSize);
  Notifications& notifications = context_.notifications();
  connect(&notifications, &Notifications::accountsLoaded, this, &DropPaneViewController::reloadAccountViews);
  connect(&notifications, &Notifications::accountAdded, this, &DropPaneViewController::reloadAccountViews);
  connect(&notifications, &Notifications::accountRemoved, this, &DropPaneViewController::reloadAccountViews);
  connect(&notifications, &Notifications::dropPaneTitlesToggled, this, &DropPaneViewController::reloadAccountViews);
}

DropPaneViewController::~DropPaneViewController() = default;

void DropPaneViewController::reloadAccountViews() {
  for (DropStackView* view : accountViews_) {
    // This takes the view out of the layout only; it stays a child of the pane and would still be
    // painted until its deletion if it were not hidden.
    containerStackView_->removeWidget(view);
    // Later: a drag may be over it right now.
    view->hide();
    view->deleteLater();
  }
  accountViews_.clear();
  // A setting without a value counts as titles off.
  const bool titles = context_.defaults().dropPaneTitles.enabled().value_or(false);
  // A copy: nothing here changes the list, but the accounts are shared.
  const AccountService::AccountList accounts = context_.accountService().accounts();
  for (const std::shared_ptr<Account>& account : accounts) {
    if (!account) continue;
    auto* view = new DropStackView(account, titles, draggedItems_, context_.scheduler(), this);
    // All as wide as the widest, so that their icons line up whatever the lengths of their names.
    containerStackView_->addWidget(view);
    accountViews_.push_back(view);
  }
  // A pane without a parent is its own window and needs no further fitting.
  if (QWidget* pane = window(); pane != nullptr && pane != this) pane->adjustSize();
}

}  // namespace pelmora
