/*
 * Derives the touch bar's button lists from the kinds of accounts present and routes taps back to
 * the browser. The constructor connects the account and selection signals and builds the lists
 * once; later account additions and removals build them again from scratch. Enabled states are not
 * stored here: isEnabled reads the browser's flags, and their changes are passed on under the
 * button's identifier.
 */
#include "TouchBarModel.h"

#include "AccountSource.h"
#include "ViewController.h"
#include "browser/BrowserContext.h"
#include "elements/Account.h"
#include "elements/UninitializedAccount.h"
#include "platform/Notifications.h"
#include "platform/TouchBarIdentifiers.h"

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

TouchBarModel::TouchBarModel(ViewController& browser) : browser_(browser) {
  Notifications& notifications = browser.context().notifications();
  connect(&notifications, &Notifications::accountAdded, this, [this] { rebuild(); });
  connect(&notifications, &Notifications::accountRemoved, this, [this] { rebuild(); });
  connect(&browser, &ViewController::downloadEnabledForSelectionChanged, this,
          [this](bool enabled) { emit enabledChanged(touchBarDownloadItem.toString(), enabled); });
  connect(&browser, &ViewController::uploadEnabledForSelectionChanged, this,
          [this](bool enabled) { emit enabledChanged(touchBarUploadItem.toString(), enabled); });
  connect(&browser, &ViewController::showInFinderEnabledForSelectionChanged, this,
          [this](bool enabled) { emit enabledChanged(touchBarShowInFinderItem.toString(), enabled); });
  // Nothing can be connected to this object yet, so the first rebuilt signal reaches no one; a new
  // listener has to read the lists itself.
  rebuild();
}

TouchBarModel::~TouchBarModel() = default;

QString TouchBarModel::customizationIdentifier() { return touchBarCustomizationIdentifier.toString(); }

void TouchBarModel::rebuild() {
  bool hasLocal = false;
  bool hasCloud = false;
  const AccountSource::Accounts accounts = browser_.accounts().accounts();
  for (const std::shared_ptr<Account>& account : accounts) {
    // Accounts still loading, or that failed to, stand for no kind yet.
    if (std::dynamic_pointer_cast<UninitializedAccount>(account)) continue;
    if (account->brand == Brand::macOS) hasLocal = true;
    // A brand tested in neither line, such as oneDrive, adds no button.
    if (account->brand == Brand::dropbox || account->brand == Brand::googleDrive) hasCloud = true;
  }
  // A local folder with a Dropbox account gives four default items (Show in File Manager, space,
  // Download, Upload) and three allowed ones; Dropbox alone gives Download and Upload in both
  // lists.
  defaultItems_.clear();
  allowedItems_.clear();
  if (hasLocal) {
    defaultItems_.append(touchBarShowInFinderItem.toString());
    allowedItems_.append(touchBarShowInFinderItem.toString());
    if (hasCloud) defaultItems_.append(fixedSpaceSmall.toString());
  }
  if (hasCloud) {
    for (const QStringView identifier : {touchBarDownloadItem, touchBarUploadItem}) {
      defaultItems_.append(identifier.toString());
      allowedItems_.append(identifier.toString());
    }
  }
  emit rebuilt();
}

std::optional<TouchBarModel::Item> TouchBarModel::item(QStringView identifier) {
  if (identifier == touchBarDownloadItem)
    return Item{identifier.toString(), u"touchBarDownloadTemplate"_s, u"Download"_s, &ViewController::genericDownload};
  if (identifier == touchBarUploadItem)
    return Item{identifier.toString(), u"touchBarUploadTemplate"_s, u"Upload"_s, &ViewController::genericUpload};
  if (identifier == touchBarShowInFinderItem)
    return Item{identifier.toString(), u"showInFinderTemplate"_s, u"Show in File Manager"_s,
                &ViewController::genericShowInFinder};
  return std::nullopt;
}

bool TouchBarModel::isEnabled(QStringView identifier) const {
  if (identifier == touchBarDownloadItem) return browser_.downloadEnabledForSelection();
  if (identifier == touchBarUploadItem) return browser_.uploadEnabledForSelection();
  if (identifier == touchBarShowInFinderItem) return browser_.showInFinderEnabledForSelection();
  return false;
}

bool TouchBarModel::trigger(QStringView identifier) {
  const std::optional<Item> button = item(identifier);
  // item knows its three buttons whatever accounts exist, so the allowed list is what turns away a
  // button whose kind of account is absent. The enabled state is read at the tap, not taken from
  // the last signal.
  if (!button || !allowedItems_.contains(identifier) || !isEnabled(identifier)) return false;
  (browser_.*button->command)();
  return true;
}

}  // namespace pelmora

#include "moc_TouchBarModel.cpp"
