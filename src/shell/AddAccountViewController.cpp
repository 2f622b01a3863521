/*
 * Builds the panel that offers the kinds of account to add and passes each choice on. The
 * constructor lays out every widget once, then hides the parts that the defaults and the
 * first-launch flag rule out. A click on the local folder or the gear runs a callback handed in by
 * the owner, while the two cloud buttons first store the free window as the mode and then call the
 * account service.
 */
#include "AddAccountViewController.h"

#include "browser/MainWindow.h"
#include "elements/AccountService.h"
#include "elements/Defaults.h"
#include "shell/AppContext.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

// The context is kept by reference and used again on later clicks, so it must outlive this view.
AddAccountViewController::AddAccountViewController(AppContext& context, std::function<void()> addLocal, QWidget* parent)
    : QWidget(parent), context_(context), addLocal_(std::move(addLocal)) {
  setObjectName(u"AddAccountViewController"_s);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(12);

  settingsButton_ = new QToolButton(this);
  settingsButton_->setObjectName(u"settingsButton"_s);
  settingsButton_->setToolTip(u"Settings"_s);
  settingsButton_->setAutoRaise(true);
  settingsButton_->setIconSize(QSize(16, 16));
  settingsButton_->setIcon(QIcon(u":/icons/gearTemplate"_s));
  layout->addWidget(settingsButton_, 0, Qt::AlignRight);
  // The callback is looked up at the click, so it may be set after construction; until then a
  // click does nothing.
  connect(settingsButton_, &QToolButton::clicked, this, [this] {
    if (settingsClicked_) settingsClicked_(settingsButton_);
  });

  welcome_ = new QWidget(this);
  welcome_->setObjectName(u"welcomeStackView"_s);
  auto* welcomeLayout = new QVBoxLayout(welcome_);
  welcomeLayout->setContentsMargins(0, 0, 0, 0);
  auto* title = new QLabel(u"Welcome to Pelmora"_s, welcome_);
  QFont titleFont = title->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
  titleFont.setBold(true);
  title->setFont(titleFont);
  title->setAlignment(Qt::AlignCenter);
  auto* text = new QLabel(
      u"Pelmora shows your folders and cloud accounts as one outline, one row for each. Add one to begin."_s, welcome_);
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignCenter);
  welcomeLayout->addWidget(title);
  welcomeLayout->addWidget(text);
  layout->addWidget(welcome_);

  auto* heading = new QLabel(u"Add"_s, this);
  heading->setAlignment(Qt::AlignCenter);
  layout->addWidget(heading);
  localFolderButton_ = new QPushButton(QIcon(u":/icons/starFolderSmall"_s), u"Local Folder"_s, this);
  localFolderButton_->setObjectName(u"localFolderButton"_s);
  layout->addWidget(localFolderButton_, 0, Qt::AlignHCenter);
  googleDrive_ = new QWidget(this);
  googleDrive_->setObjectName(u"googleDriveStackView"_s);
  auto* googleDriveLayout = new QVBoxLayout(googleDrive_);
  googleDriveLayout->setContentsMargins(0, 0, 0, 0);
  googleDriveButton_ = new QPushButton(QIcon(u":/icons/driveIconSmall"_s), u"Google Drive"_s, googleDrive_);
  googleDriveButton_->setObjectName(u"googleDriveButton"_s);
  googleDriveLayout->addWidget(googleDriveButton_, 0, Qt::AlignHCenter);
  layout->addWidget(googleDrive_);
  dropboxButton_ = new QPushButton(QIcon(u":/icons/dropboxIconSmall"_s), u"Dropbox"_s, this);
  dropboxButton_->setObjectName(u"dropboxButton"_s);
  layout->addWidget(dropboxButton_, 0, Qt::AlignHCenter);
  layout->addStretch(1);
  connect(localFolderButton_, &QPushButton::clicked, this, [this] {
    if (addLocal_) addLocal_();
  });
  connect(googleDriveButton_, &QPushButton::clicked, this, &AddAccountViewController::driveSelected);
  connect(dropboxButton_, &QPushButton::clicked, this, &AddAccountViewController::dropboxSelected);
  // An unset default counts as false. Hiding the container rather than the button lets the layout
  // close the gap, and the value is read only here, so a later change shows in the next view
  // built.
  if (!context.defaults().showGoogleDrive.enabled().value_or(false)) googleDrive_->hide();

  // Only the first view of the first run welcomes; every later one goes straight to the choices.
  if (context.isFirstLaunch) {
    // The flag is used up by building the view, even if it is never shown.
    context.isFirstLaunch = false;
    settingsButton_->hide();
  } else {
    welcome_->hide();
  }
}

AddAccountViewController::~AddAccountViewController() = default;

void AddAccountViewController::chooseFreeWindow() {
  // This changes the stored mode, which the next start reads; the live switch between modes is
  // AppDelegate::setAppType.
  context_.defaults().appType.setValue(2);
  // The cast gives null when the top-level widget is not a MainWindow, and the stacking is then
  // left alone.
  if (auto* mainWindow = qobject_cast<MainWindow*>(window())) mainWindow->setStaysOnTop(false);
}

// The window gives up its place on top before the sign-in starts, so it does not stay above the
// browser.
void AddAccountViewController::driveSelected() {
  chooseFreeWindow();
  context_.accountService().addGoogleDriveAccount();
}

void AddAccountViewController::dropboxSelected() {
  chooseFreeWindow();
  context_.accountService().addDropboxAccount();
}

}  // namespace pelmora

#include "moc_AddAccountViewController.cpp"
