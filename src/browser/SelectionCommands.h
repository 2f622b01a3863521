#pragma once

#include <QList>

#include <memory>

class QAction;

namespace pelmora {

class FileElement;
class ViewController;

// The commands on selected rows, shared by the outline's multi-selection menu and the main menu. None reads
// the outline's selection: each takes its elements from the action that runs it (`carry`, set when the menu
// item is made or just before the main menu calls), so both menus act on what they showed. An action that
// carries no elements runs nothing; elements gone since are passed over.
class SelectionCommands final {
 public:
  using ElementList = QList<std::shared_ptr<FileElement>>;

  explicit SelectionCommands(ViewController& browser);
  ~SelectionCommands();
  SelectionCommands(const SelectionCommands&) = delete;
  SelectionCommands& operator=(const SelectionCommands&) = delete;

  // Puts the elements, held weakly, into the action's data.
  static void carry(QAction& action, const ElementList& elements);
  // The same for every action of a menu, the weak list made once and shared.
  static void carry(const QList<QAction*>& actions, const ElementList& elements);
  // The carried elements still alive, in their order; none when the action carries none.
  static ElementList carried(const QAction* sender);
  static bool carriesElements(const QAction* sender);

  void newFolder(const QAction* sender);
  void newFolderWithSelection(const QAction* sender);
  void openSelected(const QAction* sender);
  void getInfoSelected(const QAction* sender);
  void showSelectedInFileManager(const QAction* sender);
  void duplicateSelected(const QAction* sender);
  void viewSelectedOnWeb(const QAction* sender);
  void toggleStarredSelected(const QAction* sender);
  void downloadSelected(const QAction* sender);
  void downloadAndOpenSelected(const QAction* sender);
  void cancelSelected(const QAction* sender);
  void clearSelected(const QAction* sender);
  // `permanent` false moves to the trash without asking; true deletes after each account asks.
  void removeSelected(const QAction* sender, bool permanent);

 private:
  ViewController& browser_;
};

}  // namespace pelmora
