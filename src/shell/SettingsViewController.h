#pragma once

#include <QList>
#include <QWidget>

class QCheckBox;
class QVBoxLayout;

namespace pelmora {

class AppContext;
class AppDelegate;

// The General tab: a column of checkboxes, each showing its setting, writing it the moment it is clicked
// and starting what the setting needs at once (the login item, the hot key, the tray window's undocking,
// the outline's reload).
class SettingsViewController final : public QWidget {
 public:
  SettingsViewController(AppContext& context, AppDelegate& delegate, QWidget* parent = nullptr);

  QVBoxLayout* stackView() const { return stackView_; }
  // The column's views, top to bottom: checkboxes, lines and the section labels.
  const QList<QWidget*>& arrangedSubviews() const { return arrangedSubviews_; }

  // The checkboxes' actions; each reads the box it is given.
  void launchOnLogin(QCheckBox* sender);
  void toggleHotkey(QCheckBox* sender);
  void dragUnsnapToggled(QCheckBox* sender);
  void focusSearch(QCheckBox* sender);
  void enterOpensToggled(QCheckBox* sender);
  void optionClickToggled(QCheckBox* sender);
  void searchFileContentsToggled(QCheckBox* sender);
  void loadImagesToggled(QCheckBox* sender);

 private:
  using Action = void (SettingsViewController::*)(QCheckBox*);
  QCheckBox* addCheckbox(const QString& title, const QString& name, bool checked, Action action);
  void addView(QWidget* view);
  void addSeparator();
  void addSectionLabel(const QString& title);

  AppContext& context_;
  AppDelegate& delegate_;
  QVBoxLayout* stackView_;
  QList<QWidget*> arrangedSubviews_;
};

}  // namespace pelmora
