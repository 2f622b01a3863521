#pragma once

#include <QList>
#include <QWidget>

#include <functional>

class QScrollArea;
class QVBoxLayout;

namespace pelmora {

class ReplaceViewController;

// The content of the name-conflict window: every open prompt, one below the other, a line between two.
class MasterReplaceViewController final : public QWidget {
 public:
  explicit MasterReplaceViewController(QWidget* parent = nullptr);

  QVBoxLayout* stackView() const { return stackView_; }
  const QList<ReplaceViewController*>& replaceViewControllers() const { return replaceViewControllers_; }
  // The views of the stack, top to bottom: prompts and the lines between them.
  QList<QWidget*> arrangedViews() const;

  // Shows a prompt at the bottom, after a line when others are shown.
  void add(ReplaceViewController* prompt);
  // Takes a prompt away with the line left last; with none left, runs the emptied callback.
  void remove(ReplaceViewController* prompt);

  // Run when the last prompt has gone.
  std::function<void()> emptied;
  // Run when a prompt has come or gone.
  std::function<void()> changed;

 private:
  QVBoxLayout* stackView_;
  QList<ReplaceViewController*> replaceViewControllers_;
};

// The window of the name-conflict prompts, shared by all that are open at the same time. Closing it
// answers nothing: its prompts wait, and it comes back with them at the next prompt. It is as tall as its
// prompts while they fit on the screen, and scrolls them beyond that.
class MasterReplaceWindowController final : public QWidget {
 public:
  MasterReplaceWindowController();

  MasterReplaceViewController* contentViewController() const { return content_; }
  QScrollArea* scrollView() const { return scrollView_; }

  // Sizes the window to its prompts, no taller than `workArea` leaves room for with the frame; a window on
  // the screen whose frame then crosses the work area's bottom edge is moved up.
  void fitToContent(const QRect& workArea);

 private:
  MasterReplaceViewController* content_;
  QScrollArea* scrollView_;
};

}  // namespace pelmora
