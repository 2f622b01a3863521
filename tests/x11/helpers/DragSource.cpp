// A program of its own that drags files the way a file manager does, for the x11 tests.
//   pelmora-drag-source ACTIONS ITEM...   ACTIONS: "copy", "move" or "copy+move", the actions the drag
//                                         offers (it proposes the first); ITEM: a local path or a URL
// A press and a move on its window start one drag of the items' URLs. It prints "ready X Y W H" (its
// content on the screen) once it is shown, "request MIME" each time a receiver asks for the data, and
// "ended ACTION" when the drag is over (ACTION: copy, move, link or ignore). It exits once the receiver of
// a drop has finished reading the data, or at once when nothing was dropped.

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

// How long a dropped drag waits at most for its receiver to finish reading the data.
constexpr int kReceiverLimit = 60000;

void say(const QByteArray& line) {
  std::fputs(line.constData(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

QByteArray actionName(Qt::DropAction action) {
  switch (action) {
    case Qt::CopyAction: return "copy";
    case Qt::MoveAction: return "move";
    case Qt::LinkAction: return "link";
    default: return "ignore";
  }
}

// Tells each request for the data, as the other side of the drag made it.
class LoggingMimeData final : public QMimeData {
 protected:
  QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
    say("request " + mimeType.toUtf8());
    return QMimeData::retrieveData(mimeType, type);
  }
};

class Source final : public QWidget {
 public:
  Source(QList<QUrl> urls, Qt::DropActions actions, Qt::DropAction proposed)
      : urls_(std::move(urls)), actions_(actions), proposed_(proposed) {
    setWindowTitle(QStringLiteral("drag source"));
    resize(240, 240);
  }

 protected:
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!(event->buttons() & Qt::LeftButton) || started_) return;
    started_ = true;
    const QPointer<QDrag> drag = new QDrag(this);
    auto* data = new LoggingMimeData;
    data->setUrls(urls_);
    drag->setMimeData(data);
    const Qt::DropAction result = drag->exec(actions_, proposed_);
    say("ended " + actionName(result));
    // exec returns as soon as the drop is sent; the receiver asks for the data afterwards. Qt ends the drag
    // object once the receiver says it is done.
    if (result == Qt::IgnoreAction || drag.isNull()) {
      QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
      return;
    }
    connect(
        drag, &QObject::destroyed, qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    QTimer::singleShot(kReceiverLimit, qApp, [] { QCoreApplication::exit(0); });
  }
  void showEvent(QShowEvent*) override {
    QTimer::singleShot(300, this, [this] {
      const QPoint at = mapToGlobal(QPoint(0, 0));
      say("ready " + QByteArray::number(at.x()) + ' ' + QByteArray::number(at.y()) + ' ' + QByteArray::number(width()) +
          ' ' + QByteArray::number(height()));
    });
  }

 private:
  const QList<QUrl> urls_;
  const Qt::DropActions actions_;
  const Qt::DropAction proposed_;
  bool started_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 3) {
    std::fputs("usage: pelmora-drag-source copy|move|copy+move ITEM...\n", stderr);
    return 2;
  }
  Qt::DropActions actions;
  Qt::DropAction proposed = Qt::IgnoreAction;
  for (const QByteArray& word : QByteArray(argv[1]).split('+')) {
    const Qt::DropAction action = word == "copy" ? Qt::CopyAction : word == "move" ? Qt::MoveAction : Qt::IgnoreAction;
    if (action == Qt::IgnoreAction) continue;
    actions |= action;
    if (proposed == Qt::IgnoreAction) proposed = action;
  }
  if (!actions) {
    std::fputs("no action to offer\n", stderr);
    return 2;
  }
  QList<QUrl> urls;
  for (int i = 2; i < argc; ++i) {
    const QString item = QString::fromLocal8Bit(argv[i]);
    urls.append(item.contains(QLatin1String("://")) ? QUrl(item) : QUrl::fromLocalFile(item));
  }
  Source source(std::move(urls), actions, proposed);
  source.move(60, 200);
  source.show();
  return app.exec();
}
