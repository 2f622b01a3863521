#include "AlertUtil.h"

#include "FilenameTextField.h"
#include "WindowAlerts.h"
#include "WindowPlacement.h"
#include "elements/CoreContext.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEasingCurve>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// The field of a prompt that holds no file name: on taking the focus it selects the whole text.
class AlertTextField final : public QLineEdit {
 public:
  AlertTextField(const QString& text, QWidget* parent) : QLineEdit(text, parent) { selectAll(); }

 protected:
  void focusInEvent(QFocusEvent* event) override {
    QLineEdit::focusInEvent(event);
    selectAll();
  }
};

// An alert: title, text, an optional field or pop-up, and the buttons, first to last.
class AlertDialog final : public QDialog {
 public:
  AlertDialog(QWidget* window, const QString& title, const std::optional<QString>& text, const QStringList& buttons,
              bool warning)
      : QDialog(window) {
    setObjectName(u"AlertDialog"_s);
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout();
    if (warning) {
      auto* icon = new QLabel(this);
      icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
      top->addWidget(icon, 0, Qt::AlignTop);
    }
    auto* texts = new QVBoxLayout();
    // Titles and texts carry names and messages from services: shown as the characters they are.
    titleLabel_ = new QLabel(this);
    titleLabel_->setTextFormat(Qt::PlainText);
    titleLabel_->setText(title);
    titleLabel_->setObjectName(u"alertTitle"_s);
    titleLabel_->setWordWrap(true);
    QFont bold = titleLabel_->font();
    bold.setBold(true);
    titleLabel_->setFont(bold);
    texts->addWidget(titleLabel_);
    if (text && !text->isEmpty()) {
      auto* textLabel = new QLabel(this);
      textLabel->setTextFormat(Qt::PlainText);
      textLabel->setText(*text);
      textLabel->setObjectName(u"alertText"_s);
      textLabel->setWordWrap(true);
      texts->addWidget(textLabel);
    }
    top->addLayout(texts, 1);
    layout->addLayout(top);
    accessoryLayout_ = new QVBoxLayout();
    layout->addLayout(accessoryLayout_);

    auto* box = new QDialogButtonBox(this);
    for (qsizetype i = 0; i < buttons.size(); ++i) {
      auto* button = new QPushButton(buttons[i], this);
      const int answer = AlertUtil::firstButton + static_cast<int>(i);
      box->addButton(button, i == 0 ? QDialogButtonBox::AcceptRole : QDialogButtonBox::ActionRole);
      if (i == 0) {
        button->setDefault(true);
        button->setAutoDefault(true);
      } else {
        button->setAutoDefault(false);
      }
      if (buttons[i] == u"Cancel"_s) cancelAnswer_ = answer;
      connect(button, &QPushButton::clicked, this, [this, answer] { done(answer); });
    }
    layout->addWidget(box);
  }

  void addAccessory(QWidget* widget) {
    accessoryLayout_->addWidget(widget);
    widget->setFocus();
  }

  // Escape, and closing the window, answer only for a "Cancel" button.
  void reject() override {
    if (cancelAnswer_) done(*cancelAnswer_);
  }

 protected:
  // Sized before the dialog places itself on its window.
  void showEvent(QShowEvent* event) override {
    if (!event->spontaneous()) fitToContents();
    QDialog::showEvent(event);
  }

 private:
  // Wrapped labels ask for little width, and the window came out narrower than its own title and too low
  // for its wrapped text. It gets the width its title takes on one line, as far as the screen allows, and
  // the height its contents take at that width.
  void fitToContents() {
    QLayout* contents = layout();
    if (contents == nullptr) return;
    const QRect area = screen() != nullptr ? screen()->availableGeometry() : QRect();
    const int least = contents->totalMinimumSize().width();
    const int most = std::max(least, area.isValid() ? area.width() * 2 / 3 : QWIDGETSIZE_MAX);
    const auto heightAt = [contents](int width) {
      return contents->hasHeightForWidth() ? contents->totalHeightForWidth(width) : contents->totalSizeHint().height();
    };
    int width = std::clamp(contents->totalSizeHint().width(), least, most);
    // Laid out once to learn what the title's line shares the width with (margins, the icon).
    resize(width, heightAt(width));
    contents->activate();
    const int beside = width - titleLabel_->width();
    width = std::clamp(std::max(width, titleLabel_->fontMetrics().horizontalAdvance(titleLabel_->text()) + beside + 1),
                       least, most);
    resize(width, std::max(heightAt(width), contents->totalMinimumSize().height()));
  }

  QLabel* titleLabel_ = nullptr;
  QVBoxLayout* accessoryLayout_ = nullptr;
  std::optional<int> cancelAnswer_;
};

QWidget* windowForSheet(QWidget* window) {
  if (window) return window->window();
  if (const auto* alerts = dynamic_cast<WindowAlerts*>(CoreContext::current().alerts())) return alerts->modeWindow();
  return nullptr;
}

// The window a modal alert stands over: the current mode's while it is shown. Without one Qt centres the
// alert on the screen with the pointer.
QWidget* windowForModal() {
  QWidget* window = windowForSheet(nullptr);
  return window != nullptr && window->isVisible() ? window : nullptr;
}

// Shows the alert as a sheet on the window, or application-modal without one, and hands the answer to
// `finished` while the dialog still exists.
void present(AlertDialog* dialog, QWidget* window, std::function<void(int)> finished) {
  WindowPlacement::keepAboveOwner(dialog, dialog->parentWidget());
  if (window) {
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, finished](int answer) {
      finished(answer);
      dialog->deleteLater();
    });
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    return;
  }
  dialog->setWindowModality(Qt::ApplicationModal);
  // The window it stands over may go while it runs, and takes the dialog with it.
  const QPointer<AlertDialog> running(dialog);
  const int answer = dialog->exec();
  finished(answer);
  delete running.data();
}

}  // namespace

void AlertUtil::oneButtonAlert(const QString& title, const QString& text, const QString& buttonText) {
  present(new AlertDialog(windowForModal(), title, text, {buttonText}, true), nullptr, [](int) {});
}

void AlertUtil::oneButtonDialog(QWidget* window, const QString& title, const QString& text, const QString& buttonText) {
  QWidget* sheetWindow = windowForSheet(window);
  present(new AlertDialog(sheetWindow, title, text, {buttonText}, true), sheetWindow, [](int) {});
}

int AlertUtil::twoButtonModal(const QString& title, const QString& text, const QString& okButtonText,
                              const QString& cancelButtonText) {
  int result = 0;
  present(new AlertDialog(windowForModal(), title, text, {okButtonText, cancelButtonText}, true), nullptr,
          [&result](int answer) { result = answer; });
  return result;
}

void AlertUtil::twoButtonDialog(QWidget* window, const QString& title, const QString& text, const QString& okButtonText,
                                const QString& cancelButtonText, OnceCallback<void(int)> completion) {
  QWidget* sheetWindow = windowForSheet(window);
  auto* dialog = new AlertDialog(sheetWindow, title, text, {okButtonText, cancelButtonText}, true);
  auto shared = std::make_shared<OnceCallback<void(int)>>(std::move(completion));
  present(dialog, sheetWindow, [shared](int answer) {
    if (*shared) (*shared)(answer);
  });
}

void AlertUtil::twoButtonInputDialog(QWidget* window, const QString& title, const std::optional<QString>& text,
                                     const QString& defaultValue, const QString& okButtonText, bool isFilename,
                                     OnceCallback<void(std::optional<QString>)> completion) {
  inputDialog(window, title, text, defaultValue, okButtonText, u"Cancel"_s, isFilename, std::move(completion));
}

void AlertUtil::inputDialog(QWidget* window, const QString& title, const std::optional<QString>& text,
                            const QString& defaultValue, const QString& okButtonText, const QString& cancelButtonText,
                            bool isFilename, OnceCallback<void(std::optional<QString>)> completion) {
  QWidget* sheetWindow = windowForSheet(window);
  auto* dialog = new AlertDialog(sheetWindow, title, text, {okButtonText, cancelButtonText}, false);
  QLineEdit* field = isFilename ? static_cast<QLineEdit*>(new FilenameTextField(defaultValue, dialog))
                                : new AlertTextField(defaultValue, dialog);
  field->setObjectName(u"alertField"_s);
  field->setMinimumWidth(200);
  dialog->addAccessory(field);
  auto shared = std::make_shared<OnceCallback<void(std::optional<QString>)>>(std::move(completion));
  QPointer<QLineEdit> fieldPointer(field);
  present(dialog, sheetWindow, [shared, fieldPointer](int answer) {
    if (!*shared) return;
    if (answer == firstButton && fieldPointer)
      (*shared)(fieldPointer->text());
    else
      (*shared)(std::nullopt);
  });
}

void AlertUtil::twoButtonDropdownDialog(QWidget* window, const QString& title, const std::optional<QString>& text,
                                        const QStringList& options, const QString& okButtonText,
                                        OnceCallback<void(std::optional<int>)> completion) {
  if (!window) return;
  QWidget* sheetWindow = window->window();
  auto* dialog = new AlertDialog(sheetWindow, title, text, {okButtonText, u"Cancel"_s}, false);
  auto* popUp = new QComboBox(dialog);
  popUp->setObjectName(u"alertPopUp"_s);
  popUp->setMinimumWidth(210);
  popUp->addItems(options);
  dialog->addAccessory(popUp);
  auto shared = std::make_shared<OnceCallback<void(std::optional<int>)>>(std::move(completion));
  QPointer<QComboBox> popUpPointer(popUp);
  present(dialog, sheetWindow, [shared, popUpPointer](int answer) {
    if (!*shared) return;
    if (answer == firstButton && popUpPointer)
      (*shared)(popUpPointer->currentIndex());
    else
      (*shared)(std::nullopt);
  });
}

double AlertUtil::pulseOpacity(std::chrono::milliseconds elapsed) {
  if (elapsed.count() < 0 || elapsed >= pulseDuration) return 1.0;
  // Ease in and out: the cubic Bezier curve through (0.42, 0) and (0.58, 1).
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
  const double progress = static_cast<double>(elapsed.count()) / static_cast<double>(pulseDuration.count());
  return 0.3 + 0.7 * curve.valueForProgress(progress);
}

}  // namespace pelmora
