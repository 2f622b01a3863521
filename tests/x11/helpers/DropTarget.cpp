// A program of its own that other programs' drags are dropped on, for the x11 tests.
//   pelmora-drop-target drop   reads the URLs of a drop and prints every file's bytes, then exits
//   pelmora-drop-target hover  reads the URLs once while a drag passes over it and never takes a drop
// It prints "ready X Y W H" (its content on the screen) once it is shown, and one line per event.

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

void say(const QByteArray& line) {
  std::fputs(line.constData(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

QByteArray describe(const QList<QUrl>& urls) {
  QByteArray line = QByteArray::number(urls.size());
  for (const QUrl& url : urls) line += ' ' + url.toEncoded();
  return line;
}

class Target final : public QWidget {
 public:
  explicit Target(bool hover) : hover_(hover) {
    setAcceptDrops(true);
    setWindowTitle(QStringLiteral("drop target"));
    resize(360, 300);
  }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (hover_ && !looked_) {
      looked_ = true;
      say("looked " + describe(event->mimeData()->urls()));
    }
    if (hover_) {
      event->ignore();
      return;
    }
    event->acceptProposedAction();
  }
  void dragMoveEvent(QDragMoveEvent* event) override {
    if (hover_)
      event->ignore();
    else
      event->acceptProposedAction();
  }
  void dropEvent(QDropEvent* event) override {
    const QList<QUrl> urls = event->mimeData()->urls();
    event->acceptProposedAction();
    say("dropped " + describe(urls));
    for (const QUrl& url : urls) {
      QFile file(url.toLocalFile());
      const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
      say("file " + QFile::encodeName(QFileInfo(url.toLocalFile()).fileName()) + ' ' + bytes.toHex());
    }
    say("done");
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
  }
  void showEvent(QShowEvent*) override {
    QTimer::singleShot(300, this, [this] {
      const QPoint at = mapToGlobal(QPoint(0, 0));
      say("ready " + QByteArray::number(at.x()) + ' ' + QByteArray::number(at.y()) + ' ' + QByteArray::number(width()) +
          ' ' + QByteArray::number(height()));
    });
  }

 private:
  const bool hover_;
  bool looked_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const bool hover = argc > 1 && qstrcmp(argv[1], "hover") == 0;
  Target target(hover);
  target.move(700, 200);
  target.show();
  return app.exec();
}
