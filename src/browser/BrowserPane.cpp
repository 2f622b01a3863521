#include "BrowserPane.h"

#include "browser/BrowserContext.h"
#include "browser/FileOutlineView.h"
#include "browser/OutlineModel.h"
#include "browser/RowCommands.h"
#include "browser/SearchTextField.h"
#include "browser/SelectionMenu.h"
#include "browser/ViewController.h"
#include "elements/Defaults.h"

#include <QEvent>
#include <QItemSelectionModel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace pelmora {

namespace {

// Opened and dropped files go to an account's root as a "send": a local folder moves them in, a cloud
// account uploads them and leaves them in place.
constexpr quint8 kOpenedFilesKind = 2;
constexpr quint8 kOpenedFilesDropMode = 2;

// Calls back when the watched widget is about to be shown.
class ShowWatcher final : public QObject {
 public:
  ShowWatcher(QWidget* watched, std::function<void()> shown) : QObject(watched), shown_(std::move(shown)) {
    watched->installEventFilter(this);
  }

  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::Show) shown_();
    return false;
  }

 private:
  std::function<void()> shown_;
};

}  // namespace

BrowserPane::BrowserPane(BrowserContext& context, AccountSource& accounts, Actions actions)
    : context_(context), accounts_(accounts), actions_(std::move(actions)) {
  container_.setObjectName(QStringLiteral("BrowserPane"));
  auto* layout = new QVBoxLayout(&container_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  tools_ = new ToolsView(context, *this, &container_);
  viewController_ = new ViewController(accounts, &container_);
  layout->addWidget(tools_);
  layout->addWidget(viewController_, 1);
  // Without a gear menu to show, a button that does nothing is left out.
  if (!actions_.showSettingsMenu) tools_->settingsButton()->hide();
  QObject::connect(viewController_, &ViewController::windowHeightWanted, &container_, [this](int height) {
    wantedHeight_ = height;
    notifyHeightChanged();
  });
  QObject::connect(viewController_, &ViewController::panelShown, &container_, [this](bool open) { notifyPanel(open); });
  QObject::connect(viewController_, &ViewController::preferencesWanted, &container_, [this](int tab, bool keepTab) {
    if (actions_.showPreferencesTab) actions_.showPreferencesTab(tab, keepTab);
  });
  // Made in the mode in force: a browser that comes in later (in place of the Add Account view) looks
  // like one that was there from the start, with the accounts added meanwhile shown as they are stored.
  viewController_->expandOpenAccounts();
  applyMode(context.currentAppType);
  new ShowWatcher(&container_, [this] { appearing(); });
}

BrowserPane::~BrowserPane() = default;

// The outline's height already counts the tool bar above it.
int BrowserPane::menuWindowHeight() const { return wantedHeight_; }

void BrowserPane::appearing() {
  if (context_.defaults().focusSearch.enabled().value_or(false)) {
    // Only the menu-bar window opens ready for typing; the free window leaves the focus alone.
    if (context_.currentAppType == 1) tools_->searchField()->setFocus(Qt::ActiveWindowFocusReason);
    return;
  }
  viewController_->outline().setFocus(Qt::ActiveWindowFocusReason);
}

void BrowserPane::deselectAll() { viewController_->outline().selectionModel()->clearSelection(); }

void BrowserPane::applyMode(int appType) {
  tools_->setSearchConstraints(appType);
  tools_->setSwitchButton(appType);
  viewController_->updateWindowHeight();
}

void BrowserPane::setUploadEnabledForSelection(bool enabled) { viewController_->setUploadEnabledForSelection(enabled); }

void BrowserPane::layoutToolButtons(int width) { tools_->layoutToolButtons(width, false); }

void BrowserPane::openFiles(const QList<QUrl>& urls) {
  viewController_->chooseDestinationAccount(kOpenedFilesKind, urls, kOpenedFilesDropMode);
}

void BrowserPane::receiveDroppedUrls(const QList<QUrl>& urls, quint8 mode) {
  viewController_->chooseDestinationAccount(kOpenedFilesKind, urls, mode);
}

AccountSource::Accounts BrowserPane::accounts() const { return accounts_.accounts(); }

void BrowserPane::refreshFiles(OnceCallback<void()> completion) {
  viewController_->refreshFiles(std::move(completion));
}

void BrowserPane::selectFirstVisibleRow() { viewController_->commands().selectFirstVisibleRow(); }

void BrowserPane::closeMenuBarWindow() {
  if (actions_.closeMenuBarWindow) actions_.closeMenuBarWindow();
}

std::optional<int> BrowserPane::windowWidth() const {
  const QWidget* window = container_.window();
  if (window == &container_) return std::nullopt;
  return window->frameGeometry().width();
}

std::unique_ptr<QMenu> BrowserPane::fileButtonMenu() {
  return SelectionMenu::fileButtonMenu(*viewController_, actions_.addAccountMenuItems);
}

void BrowserPane::switchView() {
  if (actions_.switchView) actions_.switchView();
}

void BrowserPane::showSettingsMenu(QToolButton* button) {
  if (actions_.showSettingsMenu && button != nullptr) actions_.showSettingsMenu(button);
}

}  // namespace pelmora
