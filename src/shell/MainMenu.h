#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <variant>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace pelmora {

class AppDelegate;
class BrowserPane;
class SelectionCommands;
class ViewController;
struct SelectionDetail;

// The application's menus: Pelmora (About, the update command, Preferences, Quit), File (Find and the
// commands on the selected rows), Edit (Copy and Paste of the focused field or outline), Add (the
// add-account items, made anew at each opening), Window (Always On Top, Switch View, the two edges) and
// Help. The free window shows them in its menu bar; the menu-bar window hides the bar, and its window
// holds the same actions so that their shortcuts work in both modes.
//
// The selection commands are enabled by each selection summary. Each one runs the browser's command with
// the selected rows' elements carried by its action, after the summary of the selection as it is now:
// the last one may lag a selection change by up to 0.1 s, and a command is never run on rows it is
// disabled for.
class MainMenu final : public QObject {
  Q_OBJECT

 public:
  enum class Item {
    newFolder,
    newFolderWithSelection,
    open,
    trash,
    deleteImmediately,
    getInfo,
    rename,
    duplicate,
    showInFileManager,
    download,
    upload,
    viewOnWeb,
    copyShareableLink,
  };
  // The command that removes the carried elements, to the trash or for good.
  struct Remove {
    bool permanent = false;
    friend bool operator==(Remove, Remove) = default;
  };
  // What an item runs: a command on the elements its action carries, or one of the browser's own on the
  // outline's selection.
  using Command = std::variant<void (SelectionCommands::*)(const QAction*), Remove, void (ViewController::*)()>;

  struct SelectionItem {
    Item item;
    const char* objectName;
    const char* title;
    bool (*enabled)(const SelectionDetail&);
    Command command;
  };
  static constexpr std::size_t kSelectionItemCount = 13;
  static const std::array<SelectionItem, kSelectionItemCount>& selectionItems();

  explicit MainMenu(AppDelegate& delegate);
  ~MainMenu() override;

  QMenu& pelmoraMenu() const { return *pelmoraMenu_; }
  QMenu& fileMenu() const { return *fileMenu_; }
  QMenu& editMenu() const { return *editMenu_; }
  QMenu& addMenu() const { return *addMenu_; }
  QMenu& windowMenu() const { return *windowMenu_; }
  QMenu& helpMenu() const { return *helpMenu_; }
  QAction& action(Item item) const;
  QAction& findAction() const { return *find_; }
  QAction& pinAction() const { return *pin_; }

  // Puts the menu bar into `window` (once) and the actions with shortcuts onto it; the bar shows only in
  // the free window (mode 2).
  void attach(QWidget& window, int mode);
  // The menu bar attached to `window`; none before attach().
  static QMenuBar* menuBarOf(const QWidget& window);

  // Find is offered while there is an account; the selection items as the summary allows, all off when
  // it holds no element or there is no account.
  void updateMenuEnablement(const SelectionDetail& detail);
  void setFindEnabled(bool enabled);

  // The selection item's command on the selected rows, as its action does.
  void runSelectionItem(Item item);
  // Shows and focuses the search field, or only focuses it when it is shown.
  void find();
  // Flips "pinnedWindow" and pins or unpins the window to match.
  void togglePin();
  // What a menu does as it opens: the Add menu fills itself anew, the Window menu shows the pin.
  void menuWillOpen(QMenu& menu);

 private:
  BrowserPane* browserPane() const;
  ViewController* viewController() const;
  QAction* addItem(QMenu& menu, const QString& title, const char* objectName, std::function<void()> run);
  void addSelectionItems();
  void copy();
  void paste();

  AppDelegate& delegate_;
  std::unique_ptr<QMenu> pelmoraMenu_;
  std::unique_ptr<QMenu> fileMenu_;
  std::unique_ptr<QMenu> editMenu_;
  std::unique_ptr<QMenu> addMenu_;
  std::unique_ptr<QMenu> windowMenu_;
  std::unique_ptr<QMenu> helpMenu_;
  QAction* find_ = nullptr;
  QAction* pin_ = nullptr;
  std::array<QAction*, kSelectionItemCount> selectionActions_{};
};

}  // namespace pelmora
