/*
 * Builds a settings page whose controls mirror stored defaults, and writes the user's changes
 * back. The constructor copies each setting into its control first and then connects signals that
 * setting a control from code does not raise, so opening the page stores nothing. A handler reads
 * its control, writes the default through the shared AppContext and then posts a notification, in
 * that order, so a listener that reads the setting when told finds the new value. The titles
 * handler writes and posts at each call; the others do neither when the stored value already
 * matches.
 */
#include "DropPrefsViewController.h"

#include "elements/Defaults.h"
#include "platform/Notifications.h"
#include "shell/AppContext.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QVBoxLayout>

#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// Rows appear in this order, but the location's number travels as item data, so rows can be moved
// or retitled without changing what is stored.
constexpr std::pair<DropPaneLocation, const char16_t*> kLocations[] = {
    {DropPaneLocation::None, u"Never"},
    {DropPaneLocation::TopLeft, u"Top left of the screen"},
    {DropPaneLocation::CenterLeft, u"Left edge of the screen"},
    {DropPaneLocation::BottomLeft, u"Bottom left of the screen"},
    {DropPaneLocation::TopRight, u"Top right of the screen"},
    {DropPaneLocation::CenterRight, u"Right edge of the screen"},
    {DropPaneLocation::BottomRight, u"Bottom right of the screen"},
    {DropPaneLocation::Cursor, u"Next to the pointer"},
};

// Stores `value` and announces it, unless it is stored already.
void storeModifier(IntDefault& setting, qint64 value, Notifications& notifications, Notification name) {
  if (setting.value() == value) return;
  setting.setValue(value);
  notifications.postNotification(name);
}

}  // namespace

DropPrefsViewController::DropPrefsViewController(AppContext& context, QWidget* parent)
    : QWidget(parent),
      context_(context),
      dropPaneSelector_(new QComboBox(this)),
      modKeyCheckbox_(new QCheckBox(u"Only while the Super key is held"_s, this)),
      titlesCheckbox_(new QCheckBox(u"Show the accounts' names"_s, this)),
      dragShowsAppCheckbox_(new QCheckBox(u"Open the window when files are dragged with Super held"_s, this)) {
  setObjectName(u"DropPrefsViewController"_s);
  dropPaneSelector_->setObjectName(u"dropPaneSelector"_s);
  modKeyCheckbox_->setObjectName(u"modKeyCheckbox"_s);
  titlesCheckbox_->setObjectName(u"titlesCheckbox"_s);
  dragShowsAppCheckbox_->setObjectName(u"dragShowsAppCheckbox"_s);
  for (const auto& [location, title] : kLocations)
    dropPaneSelector_->addItem(QString::fromUtf16(title), static_cast<int>(location));

  auto* layout = new QVBoxLayout(this);
  layout->setAlignment(Qt::AlignTop);
  auto* form = new QFormLayout();
  form->addRow(u"Show the drop pane:"_s, dropPaneSelector_);
  layout->addLayout(form);
  layout->addWidget(modKeyCheckbox_);
  layout->addWidget(titlesCheckbox_);
  layout->addSpacing(12);
  layout->addWidget(dragShowsAppCheckbox_);

  const Defaults& defaults = context_.defaults();
  // A stored number that no row carries makes findData return -1, which leaves the selector with
  // nothing chosen.
  dropPaneSelector_->setCurrentIndex(dropPaneSelector_->findData(static_cast<int>(defaults.dropPaneLocation.value())));
  // A positive value other than kSuperModifier ticks the box too. With 5 stored, clearing the box
  // stores 0 and ticking it again stores kSuperModifier, so the 5 is gone.
  modKeyCheckbox_->setChecked(defaults.dropPaneModifier.value() > 0);
  titlesCheckbox_->setChecked(defaults.dropPaneTitles.enabled().value_or(false));
  dragShowsAppCheckbox_->setChecked(defaults.dragShowsAppModifier.value() >= 1);

  // The user's choices only: choosing the item already shown is a choice too.
  connect(dropPaneSelector_, &QComboBox::activated, this, &DropPrefsViewController::dropPaneSelected);
  // The checkbox has already changed when clicked arrives, so the handlers read the new state from
  // it.
  connect(modKeyCheckbox_, &QCheckBox::clicked, this, &DropPrefsViewController::toggleModKey);
  connect(titlesCheckbox_, &QCheckBox::clicked, this, &DropPrefsViewController::toggleTitles);
  connect(dragShowsAppCheckbox_, &QCheckBox::clicked, this, &DropPrefsViewController::toggleDragShowsApp);
}

void DropPrefsViewController::dropPaneSelected() {
  bool ok = false;
  // With no current item the data is invalid and toInt gives 0, which would pass the range test;
  // `ok` tells that apart from a real 0. The test takes Cursor as the highest location number, so
  // a location numbered above it would be ignored here.
  const int tag = dropPaneSelector_->currentData().toInt(&ok);
  if (!ok || tag < 0 || tag > static_cast<int>(DropPaneLocation::Cursor)) return;
  const auto location = static_cast<DropPaneLocation>(tag);
  auto& setting = context_.defaults().dropPaneLocation;
  if (setting.value() == location) return;
  setting.setValue(location);
  context_.notifications().postNotification(Notification::DropPaneChanged);
}

void DropPrefsViewController::toggleModKey() {
  storeModifier(context_.defaults().dropPaneModifier, modKeyCheckbox_->isChecked() ? kSuperModifier : 0,
                context_.notifications(), Notification::DropPaneChanged);
}

void DropPrefsViewController::toggleTitles() {
  context_.defaults().dropPaneTitles.setEnabled(titlesCheckbox_->isChecked());
  context_.notifications().postNotification(Notification::DropPaneTitlesToggled);
}

void DropPrefsViewController::toggleDragShowsApp() {
  storeModifier(context_.defaults().dragShowsAppModifier, dragShowsAppCheckbox_->isChecked() ? kSuperModifier : 0,
                context_.notifications(), Notification::DragShowsAppChanged);
}

}  // namespace pelmora
