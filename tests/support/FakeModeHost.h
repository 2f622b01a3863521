#pragma once

// Doubles of what the window modes need around them: the application (ModeHost), the browser they host
// and the stream of other programs' input events.
#include "browser/BrowserContent.h"
#include "browser/ModeHost.h"
#include "desktop/DragPasteboard.h"
#include "desktop/EventMonitor.h"

#include <QAction>
#include <QLabel>
#include <QWidget>

#include <map>
#include <vector>

namespace pelmora::test {

class FakeBrowser final : public BrowserContent {
 public:
  FakeBrowser() { widget_.setObjectName(QStringLiteral("ViewController")); }
  QWidget* widget() override { return &widget_; }
  int menuWindowHeight() const override { return height; }
  void deselectAll() override { ++deselects; }
  void applyMode(int appType) override { modes.push_back(appType); }
  void receiveDroppedUrls(const QList<QUrl>& urls, quint8 mode) override {
    dropped.push_back(urls);
    droppedModes.push_back(mode);
  }
  void openFiles(const QList<QUrl>& urls) override { opened.push_back(urls); }
  // The rows changed: the window hosting the browser fits itself again.
  void changeHeight(int newHeight) {
    height = newHeight;
    notifyHeightChanged();
  }

  int height = 300;
  int deselects = 0;
  std::vector<int> modes;
  std::vector<QList<QUrl>> dropped;
  std::vector<quint8> droppedModes;
  std::vector<QList<QUrl>> opened;

 private:
  QWidget widget_;
};

class FakeGlobalEventSource final : public GlobalEventSource {
 public:
  int addMonitor(quint32 mask, Handler handler) override {
    monitors_.emplace(next_, std::make_pair(mask, std::move(handler)));
    return next_++;
  }
  void removeMonitor(int token) override { monitors_.erase(token); }

  // A press of `type` in another program at `position`.
  void press(EventType type, QPoint position = {5, 500}) { send(type, position); }
  // An event of `type` at `position`, over `window` when it is one of ours.
  void send(EventType type, QPoint position, QWindow* window = nullptr) {
    const MonitoredEvent event{type, position, {}, 1, window};
    std::vector<Handler> handlers;
    for (const auto& [token, monitor] : monitors_)
      if (monitor.first & eventMask(type)) handlers.push_back(monitor.second);
    for (const Handler& handler : handlers) handler(event);
  }
  int monitorCount() const { return static_cast<int>(monitors_.size()); }

 private:
  int next_ = 1;
  std::map<int, std::pair<quint32, Handler>> monitors_;
};

// The desktop's drag data, fed by the test: each new drag moves the count; reads are counted.
class FedPasteboard final : public DragPasteboard {
 public:
  qint64 changeCount() const override { return count; }
  std::optional<DragItems> items() const override {
    ++reads;
    return contents;
  }
  // A new drag writes the pasteboard.
  void newDrag(std::optional<DragItems> items = DragItems{true, false}) {
    ++count;
    contents = items;
  }

  qint64 count = 1;
  std::optional<DragItems> contents = DragItems{true, false};
  mutable int reads = 0;
};

class FakeModeHost final : public ModeHost {
 public:
  explicit FakeModeHost(BrowserContext& context) : context_(context) {}

  BrowserContext& context() override { return context_; }
  GlobalEventSource& globalEvents() override { return realEvents != nullptr ? *realEvents : events; }
  DragPasteboard* dragPasteboard() override { return pasteboard; }
  int accountCount() const override { return accounts; }
  bool accountsInitializing() const override { return initializing; }
  bool accountsDefaultsRead() const override { return defaultsRead; }
  bool hasSingleCloudAccount() const override { return false; }
  void loadAccounts(std::function<void()> done) override { loads.push_back(std::move(done)); }
  std::unique_ptr<BrowserContent> makeBrowser() override {
    auto browser = std::make_unique<FakeBrowser>();
    lastBrowser = browser.get();
    return browser;
  }
  std::unique_ptr<QWidget> makeAddAccountView() override {
    auto view = std::make_unique<QLabel>(QStringLiteral("Add an account"));
    view->setObjectName(QStringLiteral("AddAccountViewController"));
    view->setFixedSize(320, 200);
    return view;
  }
  void setAppType(int mode) override { appTypes.push_back(mode); }
  void changeVisibility(AppVisibility visibility) override {
    if (visibility != visibilities.value(visibilities.size() - 1, AppVisibility::closed))
      visibilities.push_back(visibility);
  }
  QList<QAction*> addAccountMenuItems(QObject* parent) override {
    return {new QAction(QStringLiteral("Local Folder"), parent)};
  }
  void quit() override { ++quits; }

  FakeGlobalEventSource events;
  // The desktop's own events instead of `events`, where a test runs on one.
  GlobalEventSource* realEvents = nullptr;
  // Other programs' drags; none where the desktop cannot tell them.
  DragPasteboard* pasteboard = nullptr;
  int accounts = 1;
  bool initializing = false;
  bool defaultsRead = true;
  std::vector<std::function<void()>> loads;
  FakeBrowser* lastBrowser = nullptr;
  std::vector<int> appTypes;
  QList<AppVisibility> visibilities;
  int quits = 0;

 private:
  BrowserContext& context_;
};

}  // namespace pelmora::test
