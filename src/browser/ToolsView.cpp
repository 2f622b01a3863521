/*
 * A tool bar with a search field and four buttons, which turns input into calls on the host and
 * into the search state of the browser context. Typing fills filterText and starts a debounced
 * search; Return fills searchQuery instead and searches at once, each clearing the other string.
 * Emptying the field ends the search, reloads the roots and, once the host has refreshed, restores
 * their expansions. A mode number decides which controls show: 1 is the menu-bar window, 2 the
 * free window, and 0 changes nothing. While the field is shown, a narrow window hides further
 * buttons.
 */
#include "ToolsView.h"

#include "browser/BrowserContext.h"
#include "browser/SearchTextField.h"
#include "elements/Account.h"
#include "elements/AccountElement.h"
#include "elements/FileElement.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <QVariant>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// Left margin of the bar and greatest width of the field, in pixels, as setSearchConstraints
// applies them.
struct SearchLayout {
  int leading;
  int width;
};

// The menu-bar window has no title-bar buttons to leave room for; the free window does.
constexpr SearchLayout kMenuBarSearch{8, 352};
constexpr SearchLayout kFreeWindowSearch{80, 280};
// The field gives way to the buttons beside it down to this width.
constexpr int kSearchMinimumWidth = 60;
// Window widths below which layoutToolButtons hides a button while the field is shown. The file
// button goes first: at 300 only it is hidden, at 270 the switch button is too.
constexpr int kFileButtonMinWidth = 310;
constexpr int kSwitchButtonMinWidth = 280;

QToolButton* makeButton(QWidget* parent, const QString& name, const QString& toolTip) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setToolTip(toolTip);
  button->setAutoRaise(true);
  button->setIconSize(QSize(16, 16));
  return button;
}

}  // namespace

ToolsView::ToolsView(BrowserContext& context, ToolsHost& host, QWidget* parent)
    : QWidget(parent), context_(context), host_(host) {
  setObjectName(u"toolsView"_s);
  layout_ = new QHBoxLayout(this);
  layout_->setContentsMargins(kFreeWindowSearch.leading, 4, 8, 4);
  layout_->setSpacing(4);
  searchField_ = new SearchTextField(this);
  searchField_->setPlaceholderText(u"Search"_s);
  // The search button does this work: it turns into an x, and a click on it runs cancelSearch.
  searchField_->setClearButtonEnabled(false);
  searchField_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  searchField_->setMinimumWidth(kSearchMinimumWidth);
  searchButton_ = makeButton(this, u"searchButton"_s, u"Search"_s);
  fileButton_ = makeButton(this, u"fileButton"_s, u"Actions"_s);
  switchViewButton_ = makeButton(this, u"switchViewButton"_s, u"Switch View"_s);
  settingsButton_ = makeButton(this, u"settingsButton"_s, u"Settings"_s);
  setImage(searchButton_, u"magnifyingGlassTemplate"_s);
  setImage(fileButton_, u"threeHorizontalDotsTemplate"_s);
  setImage(switchViewButton_, u"windowToMenuTemplate"_s);
  setImage(settingsButton_, u"gearTemplate"_s);
  // The field takes the room first, up to its mode's width; what is left stays empty between it and the
  // buttons, which keep their size.
  layout_->addWidget(searchField_, 1);
  layout_->addStretch(0);
  for (QToolButton* button : {searchButton_, fileButton_, switchViewButton_, settingsButton_})
    layout_->addWidget(button);
  // The free window's limits hold until this is called with another mode; applyMode does not
  // change them.
  setSearchConstraints(2);

  // textEdited is emitted for the user's typing but not for setText, so cancelSearch can empty the
  // field without running filterChanged.
  connect(searchField_, &QLineEdit::textEdited, this, &ToolsView::filterChanged);
  connect(searchField_, &QLineEdit::returnPressed, this, &ToolsView::onSearch);
  connect(searchField_, &SearchTextField::cancelRequested, this, &ToolsView::cancelSearch);
  connect(searchField_, &SearchTextField::downArrowReleased, this, [this] { host_.selectFirstVisibleRow(); });
  // With the field shown, the click works in two steps through cancelSearch: the first empties a
  // field that has text, and the next acts on the empty field.
  connect(searchButton_, &QToolButton::clicked, this, [this] {
    if (searchField_->isHidden())
      showSearchField();
    else
      cancelSearch();
  });
  connect(fileButton_, &QToolButton::clicked, this, &ToolsView::onFileClicked);
  connect(switchViewButton_, &QToolButton::clicked, this, [this] { host_.switchView(); });
  connect(settingsButton_, &QToolButton::clicked, this, [this] { host_.showSettingsMenu(settingsButton_); });
  // The field starts empty, and so does the search in force: one that an earlier browser left would have
  // the roots expanded here search for what no field shows.
  endSearch();
}

ToolsView::~ToolsView() = default;

void ToolsView::setImage(QToolButton* button, const QString& name) {
  button->setIcon(QIcon(u":/icons/"_s + name));
  // The name is kept beside the icon so that the image now shown can be read back from the button.
  button->setProperty(imageProperty, name);
}

// Only roots that are expanded and belong to an enabled account take part. An account without a
// root, or with a root that is not an AccountElement, is skipped.
QList<std::shared_ptr<FileElement>> ToolsView::searchableRoots() const {
  QList<std::shared_ptr<FileElement>> roots;
  for (const std::shared_ptr<Account>& account : host_.accounts()) {
    const std::shared_ptr<FileElement>& root = account->rootElement;
    if (!root || !root->isExpanded()) continue;
    const auto* accountRoot = dynamic_cast<const AccountElement*>(root.get());
    if (accountRoot == nullptr || !accountRoot->enabled()) continue;
    roots.append(root);
  }
  return roots;
}

void ToolsView::filterChanged() {
  // Must run before the context strings are overwritten below: endSearch tells from them whether a
  // search is in force, and once they were cleared it would leave the roots with their results.
  // While the field has text this call does nothing.
  resetSearch();
  context_.filterText = searchField_->text();
  context_.searchQuery.clear();
  updateSearchButton();
  host_.deselectAll();
  if (context_.filterText.isEmpty()) return;
  const QString text = context_.filterText;
  for (const std::shared_ptr<FileElement>& root : searchableRoots()) root->searchDebounced(text);
}

void ToolsView::onSearch() {
  const QString text = searchField_->text();
  if (text.isEmpty()) return;
  // After typing "re", filterText holds "re"; Return moves it to searchQuery and leaves filterText
  // empty. The text in the field stays.
  context_.searchQuery = text;
  context_.filterText.clear();
  for (const std::shared_ptr<FileElement>& root : searchableRoots()) root->search(text);
}

// Returns whether there was a search to end, which lets resetSearch skip the refresh when there
// was none.
bool ToolsView::endSearch() {
  if (context_.searchQuery.isEmpty() && context_.filterText.isEmpty()) return false;
  // The strings go first, so that whatever reads the context while the roots load their children
  // finds no search in force.
  context_.searchQuery.clear();
  context_.filterText.clear();
  for (const std::shared_ptr<FileElement>& root : searchableRoots()) {
    root->cancelSearch();
    root->loadChildren(false);
  }
  return true;
}

void ToolsView::resetSearch() {
  if (!searchField_->text().isEmpty()) return;
  if (!endSearch()) return;
  // The refresh may report back after this view has been destroyed. Expansions are restored only
  // in that callback, when the refreshed files are there to expand.
  QPointer<ToolsView> self(this);
  host_.refreshFiles([self] {
    if (self) self->restoreExpansions();
  });
}

void ToolsView::restoreExpansions() {
  for (const std::shared_ptr<FileElement>& root : searchableRoots()) root->restoreExpansion();
}

void ToolsView::cancelSearch() {
  if (!searchField_->text().isEmpty()) {
    // Only the search ends: the field stays as it was when the typing began, shown and with the keyboard,
    // so that the keys typed next do not reach the outline.
    searchField_->setText(QString());
    // Called by hand because setText does not lead to filterChanged, and after it because
    // resetSearch returns at once while the field has text.
    resetSearch();
    updateSearchButton();
    return;
  }
  host_.closeMenuBarWindow();
  if (context_.currentAppType == 2) {
    // layoutToolButtons may have hidden the two buttons to make room for the field, and it does
    // nothing once the field is hidden, so they are brought back here.
    searchField_->hide();
    switchViewButton_->show();
    fileButton_->show();
  }
  updateSearchButton();
}

void ToolsView::showSearchField() {
  searchField_->show();
  searchField_->setFocus(Qt::OtherFocusReason);
  updateSearchButton();
  // Comes after show(), since layoutToolButtons returns early for a hidden field and the buttons
  // would keep their old state.
  layoutToolButtonsForWindow();
}

// In type 1 the field is always there, so the button serves only to clear it and hides when there
// is no text. In the other types it also opens the field, so it stays visible and shows the glass
// or the x by whether the field is hidden.
void ToolsView::updateSearchButton() {
  switch (context_.currentAppType) {
    case 0: return;
    case 1:
      setImage(searchButton_, u"xTemplate"_s);
      searchButton_->setHidden(searchField_->text().isEmpty());
      return;
    default:
      searchButton_->show();
      setImage(searchButton_, searchField_->isHidden() ? u"magnifyingGlassTemplate"_s : u"xTemplate"_s);
      return;
  }
}

void ToolsView::setSwitchButton(int mode) {
  if (mode == 0) return;
  // The image shows where a click leads, not the present mode: in mode 1 it points to the window.
  setImage(switchViewButton_, mode == 1 ? u"toWindowTemplate"_s : u"windowToMenuTemplate"_s);
  applyMode(mode);
}

void ToolsView::applyMode(int mode) {
  switch (mode) {
    case 0: return;
    case 1:
      searchField_->show();
      updateSearchButton();
      switchViewButton_->show();
      return;
    default:
      // A field with text stays shown across the change of mode, so that a search in force does
      // not lose the field that shows it.
      if (searchField_->text().isEmpty()) {
        searchField_->hide();
        switchViewButton_->show();
        fileButton_->show();
      }
      updateSearchButton();
      layoutToolButtonsForWindow();
      return;
  }
}

void ToolsView::layoutToolButtonsForWindow() {
  const std::optional<int> width = host_.windowWidth();
  // Without a window the width passed is 0, but the flag beside it makes layoutToolButtons return
  // before comparing it.
  layoutToolButtons(width.value_or(0), !width.has_value());
}

void ToolsView::layoutToolButtons(int width, bool noWindow) {
  // A hidden field leaves room enough for the buttons, so their visibility is left to the code
  // that hid it.
  if (noWindow || searchField_->isHidden()) return;
  fileButton_->setHidden(width < kFileButtonMinWidth);
  switchViewButton_->setHidden(width < kSwitchButtonMinWidth);
}

void ToolsView::setSearchConstraints(int mode) {
  if (mode != 1 && mode != 2) return;
  const SearchLayout values = mode == 1 ? kMenuBarSearch : kFreeWindowSearch;
  // Only the left margin depends on the mode; the other three keep the values set in the
  // constructor.
  QMargins margins = layout_->contentsMargins();
  margins.setLeft(values.leading);
  layout_->setContentsMargins(margins);
  searchField_->setMaximumWidth(values.width);
}

int ToolsView::searchLeading() const { return layout_->contentsMargins().left(); }

int ToolsView::searchWidth() const { return searchField_->maximumWidth(); }

void ToolsView::onFileClicked() {
  // popup() returns at once, so the menu is kept in a member to outlive this call. The next click
  // replaces it.
  fileMenu_ = host_.fileButtonMenu();
  if (!fileMenu_) return;
  fileMenu_->popup(fileButton_->mapToGlobal(QPoint(0, fileButton_->height() + 2)));
}

}  // namespace pelmora

#include "moc_ToolsView.cpp"
