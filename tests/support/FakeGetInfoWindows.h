#pragma once

#include "elements/GetInfoWindows.h"

#include <QList>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>

namespace pelmora::test {

// A Get Info window that records what it was asked to do.
class FakeInfoWindow final : public InfoWindow {
 public:
  FakeInfoWindow(std::optional<QString> screen, QRect frame, QRect available)
      : screen_(std::move(screen)), frame_(frame), available_(available) {}

  std::optional<QString> screen() const override { return screen_; }
  QRect availableGeometry() const override { return available_; }
  QRect frame() const override { return frame_; }
  void setFrame(const QRect& frame) override;
  void showElement(const std::shared_ptr<FileElement>& element) override;
  // The size the window takes with its element, when it differs from the one it was made with.
  void fill(const std::shared_ptr<FileElement>&) override {
    if (filledSize) frame_.setSize(*filledSize);
  }

  std::optional<QSize> filledSize;

  int timesPlaced = 0;
  int timesShown = 0;
  std::weak_ptr<FileElement> shownElement;

 private:
  std::optional<QString> screen_;
  QRect frame_;
  QRect available_;
};

// Makes fake windows on the screen chosen last, at the default frame chosen last.
class FakeGetInfoWindows final : public GetInfoWindows {
 public:
  // The screen of the next windows; none makes windows that report no screen.
  std::optional<QString> screen = QStringLiteral("screen-1");
  QRect defaultFrame = QRect(100, 100, 300, 400);
  QRect available = QRect(0, 0, 1920, 1080);
  // The size the next windows take once they hold their element; none: their default frame's.
  std::optional<QSize> filledSize;
  // While false, no window can be made.
  bool canMake = true;
  // Every window made, in order; owned by their elements.
  QList<FakeInfoWindow*> made;

 protected:
  std::unique_ptr<InfoWindow> makeInfoWindow() override;
};

}  // namespace pelmora::test
