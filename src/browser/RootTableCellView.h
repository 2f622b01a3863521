#pragma once

#include "RowCell.h"
#include "elements/Sort.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <array>
#include <memory>
#include <optional>

class QMenu;

namespace pelmora {

class Account;
class PromptPopover;

// An account's root row: its name (with "[Offline] " or "[Inaccessible] " while it cannot be used), the
// brand button that opens the account menu and the sort button that opens the sort menu. An account that
// could not be restored, or a root that could not be listed, shows an error mark before them that says why.
class RootTableCellView final : public RowCell {
 public:
  using Ptr = std::shared_ptr<FileElement>;

  RootTableCellView();
  ~RootTableCellView() override;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
             ViewController& browser) const override;
  QList<QAction*> menuItems(ViewController& browser, const QModelIndex& index, QObject* owner) const override;
  bool click(ViewController& browser, const QModelIndex& index, const QRect& rect,
             const QPoint& position) const override;

  static QRect sortButtonRect(const QRect& row);
  static QRect brandButtonRect(const QRect& row);
  static QRect errorButtonRect(const QRect& row);
  // What the root's error mark says; none when it shows none.
  static std::optional<QString> problem(const FileElement& root);
  // The popover that explains the error mark, made on first use.
  PromptPopover& promptPopover() const;
  // The asset of the sort button's image for an order.
  static QString sortImageName(Sort sort);

  // The account menu: Retry Login, Upload to Root…, New Folder, New File, Paste, Refresh, Move Up,
  // Move Down, Remove, each where it applies.
  QList<QAction*> accountMenuItems(ViewController& browser, const Ptr& element, QObject* owner) const;
  // The sort menu, the account's order checked; none while a Google Drive account shows a search.
  std::unique_ptr<QMenu> sortMenu(ViewController& browser, const Ptr& element) const;

  // Chooses the account's order: a new one is applied and the account list stored; the same one does nothing.
  static void chooseSort(ViewController& browser, const std::shared_ptr<Account>& account, Sort sort);
  // Moves the account itself one place up (-1) or down (+1); nothing when it is gone or already at that end.
  static void moveAccount(ViewController& browser, const std::shared_ptr<Account>& account, int step);
  // Removes the account by its kind, then reloads the outline.
  static void removeAccount(ViewController& browser, const std::shared_ptr<Account>& account);

 private:
  const QImage& sortImage(Sort sort) const;

  mutable std::unique_ptr<PromptPopover> promptPopover_;
  // Drawn on every root row at every paint: each order's image is rendered once.
  mutable std::array<QImage, 4> sortImages_;
};

}  // namespace pelmora
