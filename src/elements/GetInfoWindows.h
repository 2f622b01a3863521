#pragma once

#include <QHash>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>

namespace pelmora {

class FileElement;

// One Get Info window, made by the window side. It keeps only a weak reference to the element it
// shows, since the element owns the window.
class InfoWindow {
 public:
  virtual ~InfoWindow() = default;

  // The key of the screen the window is on; none when it reports no screen.
  virtual std::optional<QString> screen() const = 0;
  // The available geometry of that screen, in top-left coordinates.
  virtual QRect availableGeometry() const = 0;
  // The whole window on the screen, its window manager's frame included.
  virtual QRect frame() const = 0;
  virtual void setFrame(const QRect& frame) = 0;
  // Puts `element` in the window and sizes the window by it, without showing it: it is placed by that size.
  virtual void fill(const std::shared_ptr<FileElement>& element) = 0;
  // Shows `element` (icon, name, kind, location, dates, size), refreshes the display and brings the
  // window forward, activating the application.
  virtual void showElement(const std::shared_ptr<FileElement>& element) = 0;
};

// Opens the Get Info windows: one per element, placed beside the window opened last on the same screen.
// The window side derives from it to make the windows.
class GetInfoWindows {
 public:
  GetInfoWindows() = default;
  virtual ~GetInfoWindows();
  GetInfoWindows(const GetInfoWindows&) = delete;
  GetInfoWindows& operator=(const GetInfoWindows&) = delete;

  // Makes the element's window on first use and places it, then shows it. A window that reports no
  // screen is kept but neither placed nor shown.
  void showInfo(FileElement& element);

  // Where a new window whose default frame is `frame` goes, when `previous` was made last on a screen
  // whose available geometry is `available`. With `cascade` it goes 22 right of and 22 below the
  // previous window's top-left corner; otherwise 140 right of its right edge at the same top, and 28
  // lower when the screen pushes it back onto or left of the previous window's left edge. One that the
  // screen would push back onto the previous window's place (at its bottom right) starts again at the
  // top left of the screen.
  static QRect placement(const QRect& previous, const QRect& frame, const QRect& available, bool cascade);

 protected:
  // A new, unplaced window, or null when none can be made.
  virtual std::unique_ptr<InfoWindow> makeInfoWindow() = 0;

 private:
  // The frame of the window made last, by screen.
  QHash<QString, QRect> framesByScreen_;
};

}  // namespace pelmora
