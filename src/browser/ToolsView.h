#pragma once

#include "browser/AccountSource.h"
#include "platform/OnceCallback.h"

#include <QWidget>

#include <memory>
#include <optional>

class QHBoxLayout;
class QMenu;
class QToolButton;

namespace pelmora {

class BrowserContext;
class FileElement;
class SearchTextField;

// What the tool bar asks of the browser around it.
class ToolsHost {
 public:
  virtual ~ToolsHost() = default;

  // The accounts in display order.
  virtual AccountSource::Accounts accounts() const = 0;
  // Reloads the outline, then runs `completion` (dropped when a pending reload absorbs this one).
  virtual void refreshFiles(OnceCallback<void()> completion) = 0;
  virtual void deselectAll() = 0;
  virtual void selectFirstVisibleRow() = 0;
  // Closes the window when the mode in force is the menu-bar window; nothing in the free window.
  virtual void closeMenuBarWindow() = 0;
  // The width of the window that shows the browser; none when it is in no window.
  virtual std::optional<int> windowWidth() const = 0;
  // The actions menu of the file button, built anew.
  virtual std::unique_ptr<QMenu> fileButtonMenu() = 0;
  virtual void switchView() = 0;
  virtual void showSettingsMenu(QToolButton* button) = 0;
};

// The bar above the outline: the search field, and the search, file, switch and gear buttons. Typing
// filters the expanded accounts after their debounce interval, Return searches them at once, and emptying
// the field lists them again and expands what was expanded before. Which buttons show depends on the
// window mode and, while the field is shown, on the window's width.
class ToolsView final : public QWidget {
  Q_OBJECT

 public:
  // The image names the buttons show (the "imageName" property of each button).
  static constexpr const char* imageProperty = "imageName";

  ToolsView(BrowserContext& context, ToolsHost& host, QWidget* parent = nullptr);
  ~ToolsView() override;

  SearchTextField* searchField() const { return searchField_; }
  QToolButton* searchButton() const { return searchButton_; }
  QToolButton* fileButton() const { return fileButton_; }
  QToolButton* switchViewButton() const { return switchViewButton_; }
  QToolButton* settingsButton() const { return settingsButton_; }

  // The switch button's image for the mode, then applyMode.
  void setSwitchButton(int mode);
  // Which of the field and buttons are shown in the mode.
  void applyMode(int mode);
  // Hides the buttons that do not fit next to the shown field: the file button below 310, the switch
  // button below 280.
  void layoutToolButtons(int width, bool noWindow);
  // Clears a non-empty field, which stays shown; an empty one closes the menu-bar window, or is hidden in
  // the free window.
  void cancelSearch();
  // Shows and focuses the field.
  void showSearchField();
  void updateSearchButton();
  // The field's leading space and widest width for the mode; it narrows to leave room for the buttons.
  void setSearchConstraints(int mode);
  // Return in the field: searches the expanded accounts at once.
  void onSearch();
  // The live filter, as typing changes the field.
  void filterChanged();
  // Puts the normal listing back once the field and both search texts are empty.
  void resetSearch();

  // The layout values now in force, for the window's layout and tests.
  int searchLeading() const;
  int searchWidth() const;

  // The menu of the last click on the file button while it is open.
  QMenu* fileMenu() const { return fileMenu_.get(); }

 private:
  // Every account whose root is expanded and enabled, in display order.
  QList<std::shared_ptr<FileElement>> searchableRoots() const;
  // Empties both search texts and lists the searched roots again; false when no search was in force.
  bool endSearch();
  void restoreExpansions();
  void layoutToolButtonsForWindow();
  void setImage(QToolButton* button, const QString& name);
  void onFileClicked();

  BrowserContext& context_;
  ToolsHost& host_;
  QHBoxLayout* layout_ = nullptr;
  SearchTextField* searchField_ = nullptr;
  QToolButton* searchButton_ = nullptr;
  QToolButton* fileButton_ = nullptr;
  QToolButton* switchViewButton_ = nullptr;
  QToolButton* settingsButton_ = nullptr;
  std::unique_ptr<QMenu> fileMenu_;
};

}  // namespace pelmora
