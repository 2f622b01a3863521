/*
 * Paints the root row of an account, answers clicks on its buttons and builds its menus. paint()
 * and click() take the button rectangles from the same three functions, so a button is hit where
 * it is drawn. A menu's actions run after the call that built them has returned, so they hold weak
 * pointers to the element and the account and a QPointer to the browser, and test these when
 * triggered. A choice changes the account or the AccountSource first and then has the browser
 * refresh or reload its rows.
 */
#include "RootTableCellView.h"

#include "AccountSource.h"
#include "FileOutlineView.h"
#include "FileTableCellView.h"
#include "OutlineModel.h"
#include "RowKind.h"
#include "ViewController.h"
#include "browser/BrowserContext.h"
#include "cloud/CloudFileElement.h"
#include "desktop/AlertUtil.h"
#include "desktop/PromptPopover.h"
#include "elements/Account.h"
#include "elements/AccountElement.h"
#include "elements/AccountService.h"
#include "elements/FileElement.h"
#include "elements/IconKeys.h"
#include "elements/IconService.h"
#include "elements/UninitializedAccount.h"
#include "elements/UninitializedRootElement.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionViewItem>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

constexpr int buttonSide = 16;

bool isPlaceholderRoot(const FileElement& element) {
  return dynamic_cast<const UninitializedRootElement*>(&element) != nullptr;
}

// The kind of the account whose root this is; placeholders are of no kind.
bool isRootOf(const FileElement& element, Brand brand) {
  // Has to come first: a placeholder's account carries a brand too, and would match below.
  if (isPlaceholderRoot(element)) return false;
  const std::shared_ptr<Account> account = element.account.lock();
  return account && account->brand == brand;
}

// An element that is not an AccountElement counts as enabled.
bool isDisabled(const FileElement& element) {
  const auto* root = dynamic_cast<const AccountElement*>(&element);
  return root && !root->enabled();
}

bool searchHasText(const BrowserContext& context) {
  return !context.searchQuery.isEmpty() || !context.filterText.isEmpty();
}

}  // namespace

QString RootTableCellView::sortImageName(Sort sort) {
  switch (sort) {
    case Sort::aZ: return u"sortAzTemplate"_s;
    case Sort::zA: return u"sortZaTemplate"_s;
    case Sort::recent10: return u"sortRecent10Template"_s;
    // Leaves the switch for the return below it. Without a default case the compiler can warn when
    // a new Sort value is not handled here.
    case Sort::recent: break;
  }
  return u"sortRecentTemplate"_s;
}

QRect RootTableCellView::sortButtonRect(const QRect& row) {
  // QRect::right() is the last pixel inside the row, not the one after it. For a row at 0,0 that
  // is 300 wide and 24 high, right() is 299, so the button starts at x 280 and y 4 and covers x
  // 280 to 295.
  return QRect(row.right() - buttonSide - 3, row.top() + (row.height() - buttonSide) / 2, buttonSide, buttonSide);
}

QRect RootTableCellView::brandButtonRect(const QRect& row) {
  // One button width and a 6 pixel gap further left: x 258 in a row where the sort button starts
  // at 280. The error button repeats the step and starts at 236.
  return sortButtonRect(row).translated(-(buttonSide + 6), 0);
}

QRect RootTableCellView::errorButtonRect(const QRect& row) {
  return brandButtonRect(row).translated(-(buttonSide + 6), 0);
}

RootTableCellView::RootTableCellView() = default;

RootTableCellView::~RootTableCellView() = default;

// A placeholder takes its reason from its account's failure, a cloud root from its own listing
// error; other roots have none. paint() and click() both ask here, so the error button is drawn
// and clickable under the same condition.
std::optional<QString> RootTableCellView::problem(const FileElement& root) {
  if (isPlaceholderRoot(root)) {
    const auto placeholder = std::dynamic_pointer_cast<UninitializedAccount>(root.account.lock());
    // An account that is gone, or a failure with an empty reason, counts as no problem, so no
    // button appears without a text to show.
    if (!placeholder || placeholder->failure.reason.isEmpty()) return std::nullopt;
    return placeholder->failure.reason;
  }
  if (const auto* cloud = dynamic_cast<const CloudFileElement*>(&root)) return cloud->listingError;
  return std::nullopt;
}

const QImage& RootTableCellView::sortImage(Sort sort) const {
  QImage& image = sortImages_.at(static_cast<std::size_t>(sort));
  // Loaded at the first use of each sort and kept for later paints. An image that came back null
  // is asked for again at the next call.
  if (image.isNull()) image = assetImage(sortImageName(sort));
  return image;
}

PromptPopover& RootTableCellView::promptPopover() const {
  // Made when an error is first shown; later errors reuse the same popover.
  if (!promptPopover_) promptPopover_ = std::make_unique<PromptPopover>();
  return *promptPopover_;
}

void RootTableCellView::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                              ViewController& browser) const {
  const Ptr element = browser.model().elementAt(index);
  if (!element) return;
  const bool marked = problem(*element).has_value();
  QStyleOptionViewItem opt = option;
  opt.font.setBold(true);
  // The title ends 4 pixels before the leftmost button shown. With the buttons at 258 and 236, its
  // right edge is 254 without a problem and 232 with one, so a long name is not painted under the
  // error button.
  opt.rect.setRight((marked ? errorButtonRect(option.rect) : brandButtonRect(option.rect)).left() - 4);
  QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
  if (marked) QIcon(u":/icons/bangTemplate"_s).paint(painter, errorButtonRect(option.rect));

  // Takes the icon from the cache alone, so painting does not wait for it. Without one the place
  // stays blank, yet click() still opens the account menu there.
  if (const std::optional<QImage> brand = browser.context().iconService().cachedIcon(element->iconLink()))
    painter->drawImage(brandButtonRect(option.rect), *brand);
  if (const std::shared_ptr<Account> account = element->account.lock()) {
    // The saved state keeps the lowered opacity from reaching whatever is painted next with this
    // painter.
    painter->save();
    // The sort button is greyed while the account cannot be used.
    if (isDisabled(*element)) painter->setOpacity(0.35);
    painter->drawImage(sortButtonRect(option.rect), sortImage(account->sort));
    painter->restore();
  }
}

// Returns true when a button took the click, even if nothing opened, and false when the click is
// left to the caller.
bool RootTableCellView::click(ViewController& browser, const QModelIndex& index, const QRect& rect,
                              const QPoint& position) const {
  const Ptr element = browser.model().elementAt(index);
  if (!element) return false;
  const QPoint global = browser.outline().viewport()->mapToGlobal(position);
  // Without a problem this rectangle belongs to the title, and a click in it is not taken.
  if (const std::optional<QString> why = problem(*element); why && errorButtonRect(rect).contains(position)) {
    // The popover can stay open after the element has gone, so the dismissal must not keep the
    // element alive or rely on it.
    const std::weak_ptr<FileElement> weak = element;
    promptPopover().show(
        *why, u"Dismiss"_s, browser.outline().viewport(),
        [weak] {
          // A placeholder keeps saying why until it comes back; a root that could not be listed stops.
          if (const auto cloud = std::dynamic_pointer_cast<CloudFileElement>(weak.lock())) cloud->dismissListingError();
        },
        errorButtonRect(rect));
    return true;
  }
  if (sortButtonRect(rect).contains(position)) {
    if (isDisabled(*element)) return true;
    if (std::unique_ptr<QMenu> menu = sortMenu(browser, element)) {
      // popup() returns at once, while the menu is still showing. The unique pointer therefore
      // gives it up, and the attribute makes the menu delete itself when it closes.
      menu->setAttribute(Qt::WA_DeleteOnClose);
      menu.release()->popup(global);
    }
    return true;
  }
  if (brandButtonRect(rect).contains(position)) {
    // Made before its items because it is their owner; if there are none, the unique pointer
    // destroys it.
    auto menu = std::make_unique<QMenu>(&browser);
    const QList<QAction*> items = accountMenuItems(browser, element, menu.get());
    if (items.isEmpty()) return true;
    menu->addActions(items);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu.release()->popup(global);
    return true;
  }
  return false;
}

QList<QAction*> RootTableCellView::menuItems(ViewController& browser, const QModelIndex& index, QObject* owner) const {
  const Ptr element = browser.model().elementAt(index);
  if (!element) return {};
  return accountMenuItems(browser, element, owner);
}

std::unique_ptr<QMenu> RootTableCellView::sortMenu(ViewController& browser, const Ptr& element) const {
  // While a search or filter has text, a Google Drive root has no sort menu; click() gets null and
  // still takes the click.
  if (searchHasText(browser.context()) && isRootOf(*element, Brand::googleDrive)) return nullptr;
  const std::shared_ptr<Account> account = element->account.lock();
  auto menu = std::make_unique<QMenu>(&browser);
  struct Choice {
    QString title;
    Sort sort;
  };
  QList<Choice> choices{
      {u"Alphabetical"_s, Sort::aZ}, {u"Reverse Alphabetical"_s, Sort::zA}, {u"Recently Modified"_s, Sort::recent}};
  if (isRootOf(*element, Brand::googleDrive)) choices.append({u"10 Most Recently Modified"_s, Sort::recent10});
  // An open menu does not keep the account alive. If the account is gone already, no entry is
  // checked and choosing one does nothing.
  const std::weak_ptr<Account> weak = account;
  QPointer<ViewController> view(&browser);
  for (const Choice& choice : choices) {
    QAction* action = menu->addAction(QIcon(QPixmap::fromImage(sortImage(choice.sort).scaled(17, 17))), choice.title);
    action->setCheckable(true);
    action->setChecked(account && account->sort == choice.sort);
    // Copied for the lambda, which outlives the list of choices.
    const Sort sort = choice.sort;
    QObject::connect(action, &QAction::triggered, menu.get(), [weak, view, sort] {
      if (const std::shared_ptr<Account> a = weak.lock(); a && view) chooseSort(*view, a, sort);
    });
  }
  return menu;
}

// The new sort is set before sortChanged() and storeAccounts() run, so both work with the new
// value. Refreshing the root's tag then updates the rows that carry it. Choosing the current sort
// again returns early, without storing or repainting.
void RootTableCellView::chooseSort(ViewController& browser, const std::shared_ptr<Account>& account, Sort sort) {
  if (account->sort == sort) return;
  account->sort = sort;
  account->sortChanged();
  browser.accounts().storeAccounts();
  browser.model().refreshTag(account->rootElement->tag);
}

QList<QAction*> RootTableCellView::accountMenuItems(ViewController& browser, const Ptr& element, QObject* owner) const {
  QList<QAction*> items;
  AccountSource& source = browser.accounts();
  // Looked up by id, not through the element's own link. If the result is null, Retry Login is
  // left out and Remove does nothing when triggered.
  const std::shared_ptr<Account> account = source.accountById(element->accountId);
  const std::weak_ptr<FileElement> weakElement = element;
  const std::weak_ptr<Account> weakAccount = account;
  QPointer<ViewController> view(&browser);
  const auto add = [&](const QString& title, auto&& action) {
    QAction* entry = item(owner, title);
    // The owner is the connection's context, so the actions stop answering once it is destroyed.
    QObject::connect(entry, &QAction::triggered, owner, std::forward<decltype(action)>(action));
    items.append(entry);
  };

  if (isPlaceholderRoot(*element)) {
    const auto placeholder = std::dynamic_pointer_cast<UninitializedAccount>(account);
    // Offered for a failed login and not for a macOS placeholder. The separator belongs to this
    // entry and is left out with it.
    if (placeholder && placeholder->brand != Brand::macOS && placeholder->phase == AccountLoadingPhase::error) {
      const std::weak_ptr<UninitializedAccount> weakPlaceholder = placeholder;
      add(u"Retry Login"_s, [weakPlaceholder, view] {
        if (const auto p = weakPlaceholder.lock(); p && view) view->accounts().retryAccount(p);
      });
      items.append(separator(owner));
    }
  }

  // A disabled account skips this whole block but keeps the entries for moving and removing below.
  if (!isDisabled(*element)) {
    if (isRootOf(*element, Brand::dropbox)) {
      add(u"Upload to Root\u2026"_s, [weakElement] {
        if (const Ptr e = weakElement.lock()) e->showUploadPanel();
      });
    }
    if (!searchHasText(browser.context()) && element->acceptsDrops()) {
      add(u"New Folder"_s, [weakElement, view] {
        // The element is locked afresh at each stage, when the entry is triggered and when the
        // dialog is answered, because it may go while the user is typing. The browser is tested
        // again once the folder has been made.
        const Ptr e = weakElement.lock();
        if (!e || !view || !view->isVisible()) return;
        AlertUtil::twoButtonInputDialog(view, u"New Folder"_s, std::nullopt, u"untitled folder"_s, u"OK"_s, false,
                                        [weakElement, view](const std::optional<QString>& answer) {
                                          const Ptr folder = weakElement.lock();
                                          if (!folder) return;
                                          folder->answerNewFolder(answer, [weakElement, view](const Ptr& made) {
                                            if (view) FileTableCellView::childCreated(*view, weakElement, made);
                                          });
                                        });
      });
      if (isRootOf(*element, Brand::macOS)) {
        add(u"New File"_s, [weakElement, view] {
          if (!weakElement.lock()) return;
          AlertUtil::twoButtonInputDialog(nullptr, u"New File"_s, std::nullopt, u"untitledFile.txt"_s, u"OK"_s, false,
                                          [weakElement, view](const std::optional<QString>& answer) {
                                            const Ptr folder = weakElement.lock();
                                            if (!folder) return;
                                            folder->answerNewFile(answer, [weakElement, view](const Ptr& made) {
                                              if (view) FileTableCellView::childCreated(*view, weakElement, made);
                                            });
                                          });
        });
      }
    }
    // The clipboard is read while the menu is being built. Unlike New Folder, this entry does not
    // depend on the search being empty.
    if (clipboardFileUrl() && element->acceptsDrops()) {
      add(u"Paste"_s, [weakElement] {
        if (const Ptr e = weakElement.lock()) FileTableCellView::paste(e);
      });
    }
    const bool cloud = isRootOf(*element, Brand::googleDrive) || isRootOf(*element, Brand::dropbox);
    // The index is tested first, since indexForElement() gives an invalid one for an element the
    // mirror does not hold. Refresh is offered for an expanded cloud root.
    if (cloud && browser.model().indexForElement(element).isValid() &&
        browser.outline().isExpanded(browser.model().indexForElement(element))) {
      add(u"Refresh"_s, [weakElement] {
        if (const Ptr e = weakElement.lock()) e->reloadExpanded();
      });
    }
    items.append(separator(owner));
  }

  const AccountSource::Accounts all = source.accounts();
  // A single account has nowhere to move. Of three, the first gets Move Down, the second both
  // entries and the last Move Up.
  if (all.size() >= 2) {
    qsizetype at = -1;
    for (qsizetype i = 0; i < all.size() && at < 0; ++i)
      if (all[i]->uuid == element->accountId) at = i;
    if (at >= 0) {
      // Holds the account, not its position, because the list may have changed by the time the
      // entry is triggered.
      const std::weak_ptr<Account> moving = all[at];
      if (at > 0) {
        add(u"Move Up"_s, [moving, view] {
          if (const auto a = moving.lock(); a && view) moveAccount(*view, a, -1);
        });
      }
      if (at < all.size() - 1) {
        add(u"Move Down"_s, [moving, view] {
          if (const auto a = moving.lock(); a && view) moveAccount(*view, a, +1);
        });
      }
    }
    items.append(separator(owner));
  }

  add(u"Remove"_s, [weakAccount, view] {
    if (const auto a = weakAccount.lock(); a && view) removeAccount(*view, a);
  });
  return items;
}

void RootTableCellView::moveAccount(ViewController& browser, const std::shared_ptr<Account>& account, int step) {
  AccountSource& source = browser.accounts();
  const AccountSource::Accounts all = source.accounts();
  // The position is looked up anew, and a step past either end is dropped: in a list of three,
  // position 2 with step +1 gives 3 and nothing moves.
  const qsizetype at = all.indexOf(account);
  if (at < 0) return;
  const qsizetype to = at + step;
  if (to < 0 || to >= all.size()) return;
  source.moveAccount(at, to);
  browser.reload();
}

void RootTableCellView::removeAccount(ViewController& browser, const std::shared_ptr<Account>& account) {
  AccountSource& source = browser.accounts();
  // The removal is announced while it runs, and the windows may let this browser go in answer: it is
  // reached afterwards only while it is still there.
  const QPointer<ViewController> view(&browser);
  // A placeholder goes through removeAccount() even when its brand is macOS. The actions that call
  // this hold a shared pointer, which keeps the account alive while the source lets go of it.
  const bool placeholder = std::dynamic_pointer_cast<UninitializedAccount>(account) != nullptr;
  if (!placeholder && account->brand == Brand::macOS) {
    // Only the folder's bookmark goes with it; its other stored data stays.
    browser.context().userDefaults().remove(AccountService::bookmarkKey(account->uuid));
    source.unregisterAccount(account->uuid);
  } else {
    source.removeAccount(account);
  }
  if (!view) return;
  view->reload();
  view->updateWindowHeight();
}

}  // namespace pelmora
