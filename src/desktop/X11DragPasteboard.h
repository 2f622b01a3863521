#pragma once

#include "desktop/DragPasteboard.h"

#include <QByteArray>

#include <chrono>
#include <memory>

struct xcb_connection_t;

namespace pelmora {

class PlatformContext;

// Other programs' drags on X11, read on a connection of our own.
//
// The count moves each time a window takes the drag selection ("XdndSelection"), which every dragging
// program does as its drag begins; the server tells us through XFixes. The end of a drag is not told here:
// some programs keep the selection after their drop. A drag whose owner is a window of this program is our
// own and is never asked anything (asking runs the source's data provider, which downloads cloud rows).
// Another program is asked at most once per drag, with the drag's own timestamp, for its "text/uri-list":
// as the drag begins when its items are going to be read (readsAtStart), else when they first are, and
// never for a drag that nothing reads. The answer is waited for at most 100 ms after the request. No
// answer, a refusal or a list without a file: URI means no files, and the request is never repeated for
// that drag.
class X11DragPasteboard final : public DragPasteboard {
 public:
  static constexpr int kAnswerWaitMs = 100;

  // None without X11 (Wayland, offscreen) or without XFixes, after one line in the log saying that
  // other programs' drags cannot be watched here.
  static std::unique_ptr<X11DragPasteboard> create(PlatformContext& context);
  ~X11DragPasteboard() override;
  X11DragPasteboard(const X11DragPasteboard&) = delete;
  X11DragPasteboard& operator=(const X11DragPasteboard&) = delete;

  // How long an answer is waited for; a test on a loaded machine gives a slow source more time.
  void setAnswerWait(std::chrono::milliseconds wait);

  qint64 changeCount() const override;
  std::optional<DragItems> items() const override;

  // Whether a "text/uri-list" answer names at least one local file.
  static bool listsFiles(const QByteArray& uriList);
  // Data requests sent to other programs since creation.
  int dataRequests() const;

 private:
  struct State;
  explicit X11DragPasteboard(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace pelmora
