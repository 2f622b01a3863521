#pragma once

#include "browser/BrowserContent.h"
#include "browser/ToolsView.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace pelmora {

class AccountSource;
class BrowserContext;
class ViewController;

// The browser as the windows host it: the tool bar with the search field above the outline.
class BrowserPane final : public BrowserContent, public ToolsHost {
 public:
  struct Actions {
    std::function<void()> closeMenuBarWindow;
    std::function<void()> switchView;
    std::function<void(int tab, bool keepTab)> showPreferencesTab;
    // Pops up the gear menu under the tool bar's gear button.
    std::function<void(QToolButton* button)> showSettingsMenu;
  };

  BrowserPane(BrowserContext& context, AccountSource& accounts, Actions actions);
  ~BrowserPane() override;

  ViewController& viewController() const { return *viewController_; }
  ToolsView& tools() const { return *tools_; }

  // BrowserContent
  QWidget* widget() override { return &container_; }
  int menuWindowHeight() const override;
  void deselectAll() override;
  void applyMode(int appType) override;
  void setUploadEnabledForSelection(bool enabled) override;
  void layoutToolButtons(int width) override;
  void openFiles(const QList<QUrl>& urls) override;

  // ToolsHost
  AccountSource::Accounts accounts() const override;
  void refreshFiles(OnceCallback<void()> completion) override;
  void selectFirstVisibleRow() override;
  void closeMenuBarWindow() override;
  std::optional<int> windowWidth() const override;
  std::unique_ptr<QMenu> fileButtonMenu() override;
  void switchView() override;
  void showSettingsMenu(QToolButton* button) override;

 private:
  // The browser's window appears (or the browser appears in it): the keyboard goes to the outline, or
  // to the search field where "focusSearch" asks for it.
  void appearing();

  BrowserContext& context_;
  AccountSource& accounts_;
  Actions actions_;
  QWidget container_;
  ViewController* viewController_ = nullptr;
  ToolsView* tools_ = nullptr;
  // The height the outline last asked for in the menu-bar window.
  int wantedHeight_ = 44;
};

}  // namespace pelmora
