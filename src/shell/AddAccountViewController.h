#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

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

 private:
  std::function<void()> addLocal_;
  QWidget* welcome_ = nullptr;
  QPushButton* localFolderButton_ = nullptr;
};

}  // namespace pelmora
