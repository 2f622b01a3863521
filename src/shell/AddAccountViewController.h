#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QToolButton;

namespace pelmora {

class AppContext;

// What the window shows while there is no account: the kinds of account to add. The first one of the
// first run of the program also welcomes the user.
class AddAccountViewController final : public QWidget {
  Q_OBJECT

 public:
  // `addLocal` asks for a folder and adds it as an account.
  AddAccountViewController(AppContext& context, std::function<void()> addLocal, QWidget* parent = nullptr);
  ~AddAccountViewController() override;

  QWidget* welcomeView() const { return welcome_; }
  QPushButton* localFolderButton() const { return localFolderButton_; }
  // Shown only while "showGoogleDrive" is true.
  QWidget* googleDriveView() const { return googleDrive_; }
  QPushButton* googleDriveButton() const { return googleDriveButton_; }
  QPushButton* dropboxButton() const { return dropboxButton_; }
  // The gear button: hidden on the welcome of the first run.
  QToolButton* settingsButton() const { return settingsButton_; }
  // What a click on the gear button does (it pops up the gear menu).
  void setSettingsClicked(std::function<void(QToolButton*)> clicked) { settingsClicked_ = std::move(clicked); }

  // A cloud account opens in the free window from now on, which leaves the top of the window stack now;
  // the sign-in continues in the browser.
  void driveSelected();
  void dropboxSelected();

 private:
  void chooseFreeWindow();

  AppContext& context_;
  std::function<void()> addLocal_;
  QWidget* welcome_ = nullptr;
  QPushButton* localFolderButton_ = nullptr;
  QWidget* googleDrive_ = nullptr;
  QPushButton* googleDriveButton_ = nullptr;
  QPushButton* dropboxButton_ = nullptr;
  QToolButton* settingsButton_ = nullptr;
  std::function<void(QToolButton*)> settingsClicked_;
};

}  // namespace pelmora
