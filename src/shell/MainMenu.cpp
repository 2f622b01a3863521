/*
 * Builds the menus once, hangs them into a window's menu bar on request and keeps their items in
 * step with the selection. The File menu's selection items come from one table that gives title,
 * enabling test and command, so building, enabling and running all read the same row. A triggered
 * selection item goes through runSelectionItem, which refreshes the browser's summary, tests the
 * item again and only then dispatches its command. The browser is looked up for each request and
 * may be absent.
 */
#include "MainMenu.h"

#include "browser/AccountSource.h"
#include "browser/AppUI.h"
#include "browser/BrowserContext.h"
#include "browser/BrowserPane.h"
#include "browser/FileOutlineView.h"
#include "browser/OutlineModel.h"
#include "browser/RowCommands.h"
#include "browser/SearchTextField.h"
#include "browser/SelectionCommands.h"
#include "browser/ToolsView.h"
#include "browser/ViewController.h"
#include "browser/WindowController.h"
#include "elements/Defaults.h"
#include "elements/SelectionDetail.h"
#include "shell/AppDelegate.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>

#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// The name by which menuBarOf finds the bar again; attach relies on it to make no second bar in
// the same window.
constexpr const char* kMenuBarName = "MainMenuBar";

// Joins several lambdas into one callable for std::visit, which picks the one that fits the
// alternative held. An alternative with no fitting lambda fails to compile, so a new kind of
// command can't be forgotten.
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};

using Item = MainMenu::Item;
using Remove = MainMenu::Remove;
using D = const SelectionDetail&;

// The File menu's commands on the selection: when each is enabled, and what it runs.
constexpr std::array<MainMenu::SelectionItem, MainMenu::kSelectionItemCount> kSelectionItems{{
    {Item::newFolder, "newFolderItem", "New Folder", [](D d) { return d.allSameAccount; },
     &SelectionCommands::newFolder},
    {Item::newFolderWithSelection, "newFolderWithSelectionItem", "New Folder with Selection",
     [](D d) { return d.allSameAccount && !d.containsImmutable; }, &SelectionCommands::newFolderWithSelection},
    {Item::open, "openMenuItem", "Open", [](D d) { return d.atLeastOneLocalNotFolder; },
     &SelectionCommands::openSelected},
    {Item::trash, "trashMenuItem", "Move to Trash", [](D d) { return d.trashable; }, Remove{false}},
    {Item::deleteImmediately, "deleteImmediatelyMenuItem", "Delete Immediately",
     [](D d) { return !d.allActiveTransfers && !d.atLeastOneDropbox && !d.containsImmutable; }, Remove{true}},
    {Item::getInfo, "getInfoMenuItem", "Get Info", [](D d) { return !d.allActiveTransfers; },
     &SelectionCommands::getInfoSelected},
    {Item::rename, "renameMenuItem", "Rename", [](D d) { return d.renameable; }, &ViewController::renameSelected},
    {Item::duplicate, "duplicateMenuItem", "Duplicate", [](D d) { return d.allDuplicatable; },
     &SelectionCommands::duplicateSelected},
    {Item::showInFileManager, "showInFinderMenuItem", "Show in File Manager", [](D d) { return d.allLocal; },
     &SelectionCommands::showSelectedInFileManager},
    {Item::download, "downloadMenuItem", "Download", [](D d) { return d.allDownloadable; },
     &SelectionCommands::downloadSelected},
    {Item::upload, "uploadHereMenuItem", "Upload Here…", [](D d) { return d.uploadable; },
     &ViewController::genericUpload},
    {Item::viewOnWeb, "viewOnWebMenuItem", "View on Web", [](D d) { return d.allWebViewable; },
     &SelectionCommands::viewSelectedOnWeb},
    {Item::copyShareableLink, "copyShareableLinkMenuItem", "Copy Shareable Link", [](D d) { return d.shareable; },
     &ViewController::copyShareableLink},
}};
;

// Items not named here get an empty sequence, which binds no key and makes attach leave them out
// of the window's own actions.
QKeySequence shortcutFor(MainMenu::Item item) {
  switch (item) {
    case MainMenu::Item::getInfo: return QKeySequence(Qt::CTRL | Qt::Key_I);
    case MainMenu::Item::rename: return QKeySequence(Qt::Key_F2);
    case MainMenu::Item::trash: return QKeySequence(Qt::Key_Delete);
    case MainMenu::Item::deleteImmediately: return QKeySequence(Qt::SHIFT | Qt::Key_Delete);
    default: return {};
  }
}

// The items after which the File menu draws a line.
bool endsGroup(MainMenu::Item item) {
  switch (item) {
    case MainMenu::Item::newFolderWithSelection:
    case MainMenu::Item::deleteImmediately:
    case MainMenu::Item::showInFileManager:
    case MainMenu::Item::upload: return true;
    default: return false;
  }
}

}  // namespace

// The menu owns the new action as its parent. It is returned so that the caller can add a
// shortcut, make it checkable or keep it for later.
QAction* MainMenu::addItem(QMenu& menu, const QString& title, const char* objectName, std::function<void()> run) {
  auto* action = new QAction(title, &menu);
  action->setObjectName(QString::fromLatin1(objectName));
  // Our own layout on every desktop: no item moves to a menu of the system's.
  action->setMenuRole(QAction::NoRole);
  connect(action, &QAction::triggered, this, [run = std::move(run)] { run(); });
  menu.addAction(action);
  return action;
}

// The rows must stand in the order of the Item values, counted from zero: the actions are stored
// by row number, while action() and runSelectionItem index by the Item's value. A row out of place
// would run another item's command.
const std::array<MainMenu::SelectionItem, MainMenu::kSelectionItemCount>& MainMenu::selectionItems() {
  return kSelectionItems;
}

MainMenu::MainMenu(AppDelegate& delegate)
    : delegate_(delegate),
      pelmoraMenu_(std::make_unique<QMenu>(u"Pelmora"_s)),
      fileMenu_(std::make_unique<QMenu>(u"File"_s)),
      editMenu_(std::make_unique<QMenu>(u"Edit"_s)),
      addMenu_(std::make_unique<QMenu>(u"Add"_s)),
      windowMenu_(std::make_unique<QMenu>(u"Window"_s)),
      helpMenu_(std::make_unique<QMenu>(u"Help"_s)) {
  pelmoraMenu_->setObjectName(u"PelmoraMenu"_s);
  fileMenu_->setObjectName(u"FileMenu"_s);
  editMenu_->setObjectName(u"EditMenu"_s);
  addMenu_->setObjectName(u"AddMenu"_s);
  windowMenu_->setObjectName(u"WindowMenu"_s);
  helpMenu_->setObjectName(u"HelpMenu"_s);

  // "Check for Updates…" goes in below About, at the start-up.
  addItem(*pelmoraMenu_, u"About Pelmora"_s, "aboutItem", [this] { delegate_.showAboutWindow(); });
  pelmoraMenu_->addSeparator();
  addItem(*pelmoraMenu_, u"Preferences…"_s, "preferencesItem", [this] {
    delegate_.showPreferencesTab(0, true);
  })->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  pelmoraMenu_->addSeparator();
  addItem(*pelmoraMenu_, u"Quit Pelmora"_s, "quitItem", [this] {
    delegate_.quit();
  })->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

  find_ = addItem(*fileMenu_, u"Find"_s, "findMenuItem", [this] { find(); });
  find_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
  // Find needs an account, and stays off until updateMenuEnablement or setFindEnabled turns it on.
  find_->setEnabled(false);
  fileMenu_->addSeparator();
  addSelectionItems();

  // The outline and the search field take Ctrl+C and Ctrl+V themselves; the menu names the keys only.
  addItem(*editMenu_, u"Copy\tCtrl+C"_s, "copyItem", [this] { copy(); });
  addItem(*editMenu_, u"Paste\tCtrl+V"_s, "pasteItem", [this] { paste(); });

  pin_ = addItem(*windowMenu_, u"Always On Top"_s, "pinMenuItem", [this] { togglePin(); });
  pin_->setCheckable(true);
  addItem(*windowMenu_, u"Switch View"_s, "switchViewItem", [this] { delegate_.switchToOtherView(); });
  windowMenu_->addSeparator();
  addItem(*windowMenu_, u"Move to Left Edge"_s, "moveToLeftEdgeItem", [this] { delegate_.moveToEdge(Qt::LeftEdge); });
  addItem(*windowMenu_, u"Move to Right Edge"_s, "moveToRightEdgeItem",
          [this] { delegate_.moveToEdge(Qt::RightEdge); });

  addItem(*helpMenu_, u"Pelmora Help"_s, "helpItem", [this] { delegate_.openHelp(); });

  // These two menus depend on state that can change between openings: the Add menu's items and the
  // pin's check mark. Both are brought up to date just before they show.
  for (QMenu* menu : {addMenu_.get(), windowMenu_.get()})
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { menuWillOpen(*menu); });
}

MainMenu::~MainMenu() = default;

void MainMenu::addSelectionItems() {
  for (std::size_t i = 0; i < kSelectionItemCount; ++i) {
    const SelectionItem& entry = selectionItems()[i];
    const Item item = entry.item;
    // The callback holds the item, not the command itself, so that each trigger passes through the
    // checks in runSelectionItem.
    QAction* action =
        addItem(*fileMenu_, QString::fromUtf8(entry.title), entry.objectName, [this, item] { runSelectionItem(item); });
    action->setShortcut(shortcutFor(item));
    // Off until the first summary says otherwise.
    action->setEnabled(false);
    if (endsGroup(item)) fileMenu_->addSeparator();
    selectionActions_[i] = action;
  }
}

QAction& MainMenu::action(Item item) const { return *selectionActions_[static_cast<std::size_t>(item)]; }

QMenuBar* MainMenu::menuBarOf(const QWidget& window) {
  return window.findChild<QMenuBar*>(QString::fromLatin1(kMenuBarName), Qt::FindDirectChildrenOnly);
}

// Can be called again for the same window: the bar is made on the first call only, while its
// visibility follows the mode on each, shown for 2 and hidden for any other. The bar doesn't own
// the menus, which stay with this object.
void MainMenu::attach(QWidget& window, int mode) {
  QMenuBar* bar = menuBarOf(window);
  if (bar == nullptr) {
    bar = new QMenuBar(&window);
    bar->setObjectName(QString::fromLatin1(kMenuBarName));
    // Kept in the window, where the two modes show or hide it.
    bar->setNativeMenuBar(false);
    for (QMenu* menu :
         {pelmoraMenu_.get(), fileMenu_.get(), editMenu_.get(), addMenu_.get(), windowMenu_.get(), helpMenu_.get()})
      bar->addMenu(menu);
    // As the layout's menu bar it gets its own strip above the content; a window without a layout
    // has the bar as a plain child.
    if (QLayout* layout = window.layout()) layout->setMenuBar(bar);
  }
  bar->setHidden(mode != 2);
  // A hidden menu bar fires no shortcut: the window holds the actions as well. Each still fires once.
  for (QMenu* menu : {pelmoraMenu_.get(), fileMenu_.get()}) {
    // These are the two menus where this class sets shortcuts. A repeated call makes no
    // duplicates, since a widget holds an action only once.
    const QList<QAction*> actions = menu->actions();
    for (QAction* action : actions)
      if (!action->shortcut().isEmpty()) window.addAction(action);
  }
}

void MainMenu::setFindEnabled(bool enabled) { find_->setEnabled(enabled); }

void MainMenu::updateMenuEnablement(const SelectionDetail& detail) {
  const bool accounts = delegate_.accountCount() > 0;
  setFindEnabled(accounts);
  // An empty selection has to be ruled out here, as some tests only negate: Get Info asks for
  // !allActiveTransfers, which a summary with all its flags false would pass.
  const bool any = accounts && !detail.selectedElements.empty();
  for (std::size_t i = 0; i < kSelectionItemCount; ++i)
    selectionActions_[i]->setEnabled(any && selectionItems()[i].enabled(detail));
}

// Null without a UI or a window, and also when the window shows something other than the browser,
// where the cast fails. Callers must test the result.
BrowserPane* MainMenu::browserPane() const {
  const AppUI* appUI = delegate_.appUI();
  if (appUI == nullptr || appUI->windowController() == nullptr) return nullptr;
  return dynamic_cast<BrowserPane*>(appUI->windowController()->browser());
}

ViewController* MainMenu::viewController() const {
  BrowserPane* pane = browserPane();
  return pane != nullptr ? &pane->viewController() : nullptr;
}

void MainMenu::runSelectionItem(Item item) {
  ViewController* browser = viewController();
  if (browser == nullptr) return;
  // The browser's summary follows a selection change only after up to 0.1 s: bring it up to date, so that
  // no command runs on rows its item would be disabled for.
  browser->flushSelectionDetail();
  updateMenuEnablement(browser->currentSelectionDetail());
  QAction& sender = action(item);
  // The action was enabled by the earlier summary. If Delete is pressed just after moving to a row
  // that can't be trashed, the update above disables the item and nothing is removed.
  if (!sender.isEnabled()) return;

  // The commands that work on elements receive just the action, so the selected ones travel with
  // it. Rows without an element are skipped.
  SelectionCommands::ElementList elements;
  const QModelIndexList rows = browser->selectedRows();
  for (const QModelIndex& row : rows)
    if (const auto& element = browser->model().elementAt(row)) elements.append(element);
  SelectionCommands::carry(sender, elements);

  SelectionCommands& commands = browser->selectionCommands();
  // A SelectionCommands member gets the action; Remove calls removeSelected with its flag, false
  // for Move to Trash and true for Delete Immediately; a ViewController member takes no argument.
  std::visit(Overloaded{
                 [&](void (SelectionCommands::*command)(const QAction*)) { (commands.*command)(&sender); },
                 [&](Remove remove) { commands.removeSelected(&sender, remove.permanent); },
                 [&](void (ViewController::*command)()) { (browser->*command)(); },
             },
             selectionItems()[static_cast<std::size_t>(item)].command);
}

void MainMenu::find() {
  BrowserPane* pane = browserPane();
  if (pane == nullptr) return;
  // A hidden field is left to the tools view to show; one already there only takes the focus, so a
  // second Ctrl+F keeps it open.
  SearchTextField* field = pane->tools().searchField();
  if (field->isHidden())
    pane->tools().showSearchField();
  else
    field->setFocus(Qt::ShortcutFocusReason);
}

void MainMenu::togglePin() {
  BoolDefault& pinned = delegate_.context().defaults().pinnedWindow;
  // The new state comes from the stored setting, not from the check mark, which Qt has already
  // flipped by the time this runs. Setting the mark emits no triggered signal, so this method
  // isn't entered again. The setting is kept even when there is no window to pin yet.
  const bool pin = !pinned.enabled();
  pinned.setEnabled(pin);
  pin_->setChecked(pin);
  if (AppUI* appUI = delegate_.appUI()) {
    if (pin)
      appUI->pin();
    else
      appUI->unpin();
  }
}

void MainMenu::menuWillOpen(QMenu& menu) {
  if (&menu == addMenu_.get()) {
    // Without clearing first, each opening would append the account items once more below the old
    // ones.
    menu.clear();
    menu.addActions(delegate_.addAccountMenuItems(&menu));
  } else if (&menu == windowMenu_.get()) {
    pin_->setChecked(delegate_.context().defaults().pinnedWindow.enabled());
  }
}

void MainMenu::copy() {
  // The focus decides the target: a line edit copies its own text, the outline copies its selected
  // rows, and with the focus anywhere else nothing happens. The cast gives null when no widget has
  // the focus.
  QWidget* focused = QApplication::focusWidget();
  if (auto* field = qobject_cast<QLineEdit*>(focused)) {
    field->copy();
    return;
  }
  ViewController* browser = viewController();
  if (browser != nullptr && focused == &browser->outline()) browser->commands().copySelection();
}

// Routes by focus just as copy does, so text goes into a focused line edit and the outline's paste
// runs only when the outline itself has the focus.
void MainMenu::paste() {
  QWidget* focused = QApplication::focusWidget();
  if (auto* field = qobject_cast<QLineEdit*>(focused)) {
    field->paste();
    return;
  }
  ViewController* browser = viewController();
  if (browser != nullptr && focused == &browser->outline()) browser->commands().pasteIntoSelection();
}

}  // namespace pelmora

#include "moc_MainMenu.cpp"
