#pragma once

#include "DropStackView.h"

#include <QObject>
#include <QWidget>

#include <vector>

class QVBoxLayout;

namespace pelmora {

class AppContext;

// The drop pane's content: one target per account, in the accounts' display order, rebuilt whenever an
// account comes or goes, the accounts finish loading, or the titles are turned on or off.
class DropPaneViewController final : public QWidget {
 public:
  DropPaneViewController(AppContext& context, DropStackView::DraggedItems draggedItems, QWidget* parent = nullptr);
  ~DropPaneViewController() override;

  void reloadAccountViews();
  const std::vector<DropStackView*>& accountViews() const { return accountViews_; }

 private:
  AppContext& context_;
  DropStackView::DraggedItems draggedItems_;
  QVBoxLayout* containerStackView_ = nullptr;
  std::vector<DropStackView*> accountViews_;
};

}  // namespace pelmora
