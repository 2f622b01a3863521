#include "X11DragPasteboard.h"

#include "platform/PlatformContext.h"

#include <QGuiApplication>
#include <QList>
#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
  Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, static_cast<quint16>(std::strlen(name)), name),
                            nullptr),
      &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

}  // namespace

struct X11DragPasteboard::State {
  using Clock = std::chrono::steady_clock;

  xcb_connection_t* connection = nullptr;
  const xcb_query_extension_reply_t* xfixes = nullptr;
  xcb_window_t requestor = XCB_WINDOW_NONE;
  xcb_atom_t selection = XCB_ATOM_NONE;
  xcb_atom_t uriList = XCB_ATOM_NONE;
  xcb_atom_t property = XCB_ATOM_NONE;
  // The ids of Qt's own connection: a window whose id has this base is one of ours.
  quint32 ownBase = 0;
  quint32 ownMask = 0;
  std::unique_ptr<QSocketNotifier> notifier;

  // Tells whether a drag that begins is going to be read.
  const DragPasteboard* pasteboard = nullptr;
  qint64 count = 0;
  xcb_window_t owner = XCB_WINDOW_NONE;
  // What the drag of `count` brings, once known.
  std::optional<DragItems> known;
  // The timestamp of the drag of `count` while it has not been asked about.
  std::optional<xcb_timestamp_t> unasked;
  // The request for the drag of `count` waits for its answer until then.
  std::optional<Clock::time_point> answerDue;
  std::chrono::milliseconds answerWait{X11DragPasteboard::kAnswerWaitMs};
  int requests = 0;

  ~State() {
    notifier.reset();
    if (connection != nullptr) xcb_disconnect(connection);
  }

  bool ownWindow(xcb_window_t window) const { return (window & ~ownMask) == ownBase; }

  // A new drag: our own is known at once. Another program is asked now when its items are going to be
  // read: a Qt program answers only for the drag's own timestamp, and only until the pointer reaches a
  // window that takes drops, after which it goes by that window's timestamps.
  void dragBegan(xcb_window_t newOwner, xcb_timestamp_t timestamp) {
    ++count;
    owner = newOwner;
    answerDue.reset();
    known.reset();
    unasked.reset();
    if (ownWindow(owner)) {
      known = DragItems{false, true};
      return;
    }
    unasked = timestamp;
    if (pasteboard != nullptr && pasteboard->readsAtStart()) ask();
  }

  // Asks the drag of `count` for its list, unless it was asked already.
  void ask() {
    if (!unasked) return;
    ++requests;
    xcb_convert_selection(connection, requestor, selection, uriList, property, *unasked);
    xcb_flush(connection);
    unasked.reset();
    answerDue = Clock::now() + answerWait;
  }

  void answered(const xcb_selection_notify_event_t& notify) {
    // An answer that comes after we stopped waiting belongs to no request: its data goes.
    if (!answerDue) {
      if (notify.property != XCB_ATOM_NONE) xcb_delete_property(connection, requestor, notify.property);
      return;
    }
    answerDue.reset();
    // A refusal: property none (some programs also name no target in it).
    std::optional<QByteArray> list;
    if (notify.property != XCB_ATOM_NONE && notify.target == uriList) list = readProperty(notify.property);
    known = DragItems{list && listsFiles(*list), false};
  }

  void handle(const xcb_generic_event_t* event) {
    const quint8 type = event->response_type & 0x7f;
    if (type == xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY) {
      const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
      // A program giving the selection back after its drop starts no drag.
      if (notify->owner != XCB_WINDOW_NONE) dragBegan(notify->owner, notify->selection_timestamp);
    } else if (type == XCB_SELECTION_NOTIFY) {
      const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
      if (notify->requestor == requestor && notify->selection == selection) answered(*notify);
    }
  }

  void drain() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
      handle(event);
      std::free(event);
    }
  }

  // Waits for the answer to the request under way, until it is due; none came means no files.
  void awaitAnswer() {
    while (answerDue) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*answerDue - Clock::now()).count();
      if (left <= 0 || xcb_connection_has_error(connection)) {
        answerDue.reset();
        known = DragItems{};
        return;
      }
      pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
      ::poll(&descriptor, 1, static_cast<int>(left));
      drain();
    }
  }

  // Reads and deletes the answer. A list sent in pieces (INCR, for very long lists) is not read: such a
  // drag counts as bringing no files.
  std::optional<QByteArray> readProperty(xcb_atom_t answered) {
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(
            connection, xcb_get_property(connection, 1, requestor, answered, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 20),
            nullptr),
        &std::free);
    if (!reply || reply->format != 8) return std::nullopt;
    const int length = xcb_get_property_value_length(reply.get());
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
  }
};

std::unique_ptr<X11DragPasteboard> X11DragPasteboard::create(PlatformContext& context) {
  auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  const auto unavailable = [&context](const QString& why) {
    context.log(
        u"Other programs' drags cannot be watched on this desktop (%1): the drop pane, the window on "
        u"drag and drags over the tray icon are off."_s.arg(why));
    return nullptr;
  };
  if (x11 == nullptr || x11->connection() == nullptr) return unavailable(QGuiApplication::platformName());

  auto state = std::make_unique<State>();
  const xcb_setup_t* ownSetup = xcb_get_setup(x11->connection());
  state->ownBase = ownSetup->resource_id_base;
  state->ownMask = ownSetup->resource_id_mask;
  int screenNumber = 0;
  state->connection = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(state->connection)) return unavailable(u"no connection to the X server"_s);
  xcb_connection_t* connection = state->connection;
  state->xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
  if (state->xfixes == nullptr || !state->xfixes->present) return unavailable(u"no XFixes"_s);
  // The version must be asked before any other XFixes request.
  Reply<xcb_xfixes_query_version_reply_t> version(
      xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 5, 0), nullptr), &std::free);
  if (!version || version->major_version < 1) return unavailable(u"no XFixes"_s);

  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  const xcb_window_t root = screens.data->root;
  state->requestor = xcb_generate_id(connection);
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, state->requestor, root, -1, -1, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  state->selection = internAtom(connection, "XdndSelection");
  state->uriList = internAtom(connection, "text/uri-list");
  state->property = internAtom(connection, "PELMORA_DRAG_DATA");
  xcb_xfixes_select_selection_input(connection, state->requestor, state->selection,
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
  xcb_flush(connection);
  // The server's news is read as it comes, so that a drag is asked about as soon as it begins.
  State* raw = state.get();
  state->notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection), QSocketNotifier::Read);
  QObject::connect(state->notifier.get(), &QSocketNotifier::activated, state->notifier.get(), [raw] { raw->drain(); });
  return std::unique_ptr<X11DragPasteboard>(new X11DragPasteboard(std::move(state)));
}

X11DragPasteboard::X11DragPasteboard(std::unique_ptr<State> state) : state_(std::move(state)) {
  state_->pasteboard = this;
}

X11DragPasteboard::~X11DragPasteboard() = default;

qint64 X11DragPasteboard::changeCount() const {
  state_->drain();
  return state_->count;
}

void X11DragPasteboard::setAnswerWait(std::chrono::milliseconds wait) { state_->answerWait = wait; }

std::optional<DragItems> X11DragPasteboard::items() const {
  State& state = *state_;
  state.drain();
  state.ask();
  state.awaitAnswer();
  // Known for the rest of the drag, whatever the answer: a refused request is never repeated. Before
  // any drag since we started there is nothing.
  return state.known.value_or(DragItems{});
}

bool X11DragPasteboard::listsFiles(const QByteArray& uriList) {
  for (const QByteArray& line : uriList.split('\n')) {
    const QByteArray uri = line.trimmed();
    if (uri.startsWith('#')) continue;
    if (uri.size() > 5 && uri.first(5).toLower() == "file:") return true;
  }
  return false;
}

int X11DragPasteboard::dataRequests() const { return state_->requests; }

}  // namespace pelmora
