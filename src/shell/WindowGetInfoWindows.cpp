/*
 * Makes Get Info windows and gives each caller a handle that forwards to its window. The handle
 * and windows_ both watch the window through a QPointer, so once a window is destroyed the
 * handle's calls do nothing or return empty values. A dying handle only tells its window through
 * elementGone(); the windows still left are deleted with WindowGetInfoWindows.
 */
#include "WindowGetInfoWindows.h"

#include "GetInfoViewController.h"
#include "GetInfoWindowController.h"
#include "desktop/WindowActivation.h"
#include "elements/FileElement.h"

#include <QScreen>

namespace pelmora {

namespace {

// What the element holds of its window.
class InfoWindowHandle final : public InfoWindow {
 public:
  explicit InfoWindowHandle(GetInfoWindowController* window) : window_(window) {}
  ~InfoWindowHandle() override {
    if (window_) window_->elementGone();
  }
  InfoWindowHandle(const InfoWindowHandle&) = delete;
  InfoWindowHandle& operator=(const InfoWindowHandle&) = delete;

  std::optional<QString> screen() const override {
    QScreen* screen = window_ ? window_->screen() : nullptr;
    if (screen == nullptr) return std::nullopt;
    return screen->name();
  }
  QRect availableGeometry() const override {
    QScreen* screen = window_ ? window_->screen() : nullptr;
    return screen != nullptr ? screen->availableGeometry() : QRect();
  }
  // Placed as move() places a window, by the top-left corner of its frame, and as large as its content and
  // the window manager's frame around it (before that frame is known, as large as another window's).
  QRect frame() const override {
    if (!window_) return {};
    return QRect(window_->frameGeometry().topLeft(), window_->size() + window_->decoration());
  }
  void setFrame(const QRect& frame) override {
    if (!window_) return;
    window_->move(frame.topLeft());
    // The reverse of frame(): with a decoration of 2×30, content of 300×200 reports a frame of
    // 302×230, and setting that frame asks for 300×200 again.
    window_->resize(frame.size() - window_->decoration());
  }
  void fill(const std::shared_ptr<FileElement>& element) override {
    if (!window_) return;
    GetInfoViewController* content = window_->contentViewController();
    content->setFileElement(element);
    content->update();
    // Comes after the new element is set, so that the window is fitted to that element's content.
    window_->fitToContent();
  }
  void showElement(const std::shared_ptr<FileElement>& element) override {
    if (!window_) return;
    fill(element);
    // show() alone would leave a minimized window minimized.
    if (window_->isMinimized()) window_->showNormal();
    window_->show();
    WindowActivation::bringToFront(window_, 0);
  }

 private:
  QPointer<GetInfoWindowController> window_;
};

}  // namespace

WindowGetInfoWindows::WindowGetInfoWindows() = default;

WindowGetInfoWindows::~WindowGetInfoWindows() {
  // Windows already destroyed read as null here, and deleting null does nothing.
  for (const QPointer<GetInfoWindowController>& window : std::as_const(windows_)) delete window.data();
}

QList<GetInfoWindowController*> WindowGetInfoWindows::windows() const {
  QList<GetInfoWindowController*> alive;
  for (const QPointer<GetInfoWindowController>& window : windows_)
    if (window) alive.append(window.data());
  return alive;
}

std::unique_ptr<InfoWindow> WindowGetInfoWindows::makeInfoWindow() {
  // Drops the entries of destroyed windows, so the list does not grow with every window ever made;
  // the rest keep their order, oldest first.
  windows_.removeIf([](const QPointer<GetInfoWindowController>& window) { return window.isNull(); });
  auto* window = new GetInfoWindowController();
  windows_.append(window);
  return std::make_unique<InfoWindowHandle>(window);
}

}  // namespace pelmora
