// A program of its own that holds the drag selection the way a GTK program does while it drags, for the
// x11 tests. It answers requests for "text/uri-list" and for TARGETS, and takes commands on its input:
//   pelmora-xdnd-owner files|web|refuse
//     files   answers with two file URIs    web   answers with web addresses only    refuse   refuses all
//   input "own"      takes the selection (a drag begins)     "release"  gives it back (a drop ends it)
// It prints "ready", "owned", "released" and "request TARGET" for each request, with the target's name.
// No GTK program deletes its files here: a request for DELETE is answered like any other refused one.

#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

xcb_connection_t* connection = nullptr;

xcb_atom_t atom(const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t result = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return result;
}

std::string atomName(xcb_atom_t value) {
  if (value == XCB_ATOM_NONE) return "None";
  xcb_get_atom_name_reply_t* reply = xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, value), nullptr);
  if (reply == nullptr) return "?";
  std::string name(xcb_get_atom_name_name(reply), static_cast<size_t>(xcb_get_atom_name_name_length(reply)));
  std::free(reply);
  return name;
}

void say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "files" && mode != "web" && mode != "refuse") {
    std::fputs("usage: pelmora-xdnd-owner files|web|refuse\n", stderr);
    return 2;
  }
  int screenNumber = 0;
  connection = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(connection)) return 1;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const xcb_window_t window = xcb_generate_id(connection);
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, -1, -1, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  const xcb_atom_t selection = atom("XdndSelection");
  const xcb_atom_t uriList = atom("text/uri-list");
  const xcb_atom_t targets = atom("TARGETS");
  const std::string answer = mode == "files" ? "file:///tmp/one.txt\r\nfile:///tmp/two.txt\r\n"
                                             : "https://example.com/one\r\nhttp://example.com/two\r\n";
  say("ready");

  std::string input;
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {xcb_get_file_descriptor(connection), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) return 1;
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      char buffer[256];
      const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
      if (got <= 0) return 0;
      input.append(buffer, static_cast<size_t>(got));
      size_t end;
      while ((end = input.find('\n')) != std::string::npos) {
        const std::string command = input.substr(0, end);
        input.erase(0, end + 1);
        if (command == "own" || command == "release") {
          xcb_set_selection_owner(connection, command == "own" ? window : xcb_window_t{XCB_WINDOW_NONE}, selection,
                                  XCB_CURRENT_TIME);
          std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
          say(command == "own" ? "owned" : "released");
        }
      }
    }
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
      if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
        const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
        say("request " + atomName(request->target));
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request->time;
        notify.requestor = request->requestor;
        notify.selection = request->selection;
        notify.target = request->target;
        notify.property = XCB_ATOM_NONE;
        if (mode != "refuse" && request->target == uriList) {
          xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor, request->property, uriList, 8,
                              static_cast<uint32_t>(answer.size()), answer.data());
          notify.property = request->property;
        } else if (mode != "refuse" && request->target == targets) {
          const xcb_atom_t offered[] = {targets, uriList};
          xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor, request->property, XCB_ATOM_ATOM,
                              32, 2, offered);
          notify.property = request->property;
        }
        xcb_send_event(connection, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
        xcb_flush(connection);
      }
      std::free(event);
    }
    if (xcb_connection_has_error(connection)) return 1;
  }
}
