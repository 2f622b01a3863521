#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;

namespace pelmora {

class AppContext;

// The Drop Pane tab: where the drop pane opens, whether it waits for the Super key, whether it shows the
// accounts' names, and whether dragging files with Super held brings up the window. Each change is stored
// at once and announced to the drag listener and the drop pane.
class DropPrefsViewController final : public QWidget {
 public:
  // The stored value of the Super key: the modifier flag the drag listener tests for.
  static constexpr qint64 kSuperModifier = 0x800000;

  explicit DropPrefsViewController(AppContext& context, QWidget* parent = nullptr);

  // The locations, each item tagged (as its data) with the stored number of its location.
  QComboBox* dropPaneSelector() const { return dropPaneSelector_; }
  QCheckBox* modKeyCheckbox() const { return modKeyCheckbox_; }
  QCheckBox* titlesCheckbox() const { return titlesCheckbox_; }
  QCheckBox* dragShowsAppCheckbox() const { return dragShowsAppCheckbox_; }

  // The controls' actions.
  void dropPaneSelected();
  void toggleModKey();
  void toggleTitles();
  void toggleDragShowsApp();

 private:
  AppContext& context_;
  QComboBox* dropPaneSelector_;
  QCheckBox* modKeyCheckbox_;
  QCheckBox* titlesCheckbox_;
  QCheckBox* dragShowsAppCheckbox_;
};

}  // namespace pelmora
