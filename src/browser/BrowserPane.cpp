#include "BrowserPane.h"

#include "browser/FileOutlineView.h"
#include "browser/OutlineModel.h"
#include "browser/ViewController.h"
#include "platform/AppContext.h"

#include <QItemSelectionModel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace pelmora {

namespace {

// Opened files go to an account's root as a "send": a local folder moves them in, a cloud account
// uploads them and leaves them in place.
constexpr quint8 kOpenedFilesKind = 2;
constexpr quint8 kOpenedFilesDropMode = 2;

}  // namespace

BrowserPane::BrowserPane(AppContext& context, AccountSource& accounts, Actions actions)
    : accounts_(accounts), actions_(std::move(actions)) {
  container_.setObjectName(QStringLiteral("BrowserPane"));
  auto* layout = new QVBoxLayout(&container_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  tools_ = new ToolsView(context, *this, &container_);
  viewController_ = new ViewController(accounts, &container_);
  layout->addWidget(tools_);
  layout->addWidget(viewController_, 1);
  // The gear menu comes later; a button that does nothing is left out until then.
  tools_->settingsButton()->hide();
  QObject::connect(viewController_, &ViewController::windowHeightWanted, &container_, [this](int height) {
    wantedHeight_ = height;
    notifyHeightChanged();
  });
  // Made in the mode in force: a browser that comes in later (in place of the Add Account view) looks
  // like one that was there from the start.
  applyMode(context.currentAppType);
}

BrowserPane::~BrowserPane() = default;

// The outline's height already counts the tool bar above it.
int BrowserPane::menuWindowHeight() const { return wantedHeight_; }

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

AccountSource::Accounts BrowserPane::accounts() const { return accounts_.accounts(); }

void BrowserPane::refreshFiles(OnceCallback<void()> completion) {
  viewController_->refreshFiles(std::move(completion));
}

void BrowserPane::selectFirstVisibleRow() {
  FileOutlineView& outline = viewController_->outline();
  const QModelIndex first = outline.indexAt(QPoint(1, 1));
  if (!first.isValid()) return;
  outline.setCurrentIndex(first);
  outline.selectionModel()->select(first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  outline.setFocus(Qt::OtherFocusReason);
}

void BrowserPane::closeMenuBarWindow() {
  if (actions_.closeMenuBarWindow) actions_.closeMenuBarWindow();
}

std::optional<int> BrowserPane::windowWidth() const {
  const QWidget* window = container_.window();
  if (window == &container_) return std::nullopt;
  return window->frameGeometry().width();
}

std::unique_ptr<QMenu> BrowserPane::fileButtonMenu() { return nullptr; }

void BrowserPane::switchView() {
  if (actions_.switchView) actions_.switchView();
}

void BrowserPane::showSettingsMenu(QToolButton*) {}

}  // namespace pelmora
