/*
 * Lists a window in the taskbar or leaves it out by switching one atom of its _NET_WM_STATE.
 * setListed() borrows Qt's xcb connection, resolves both atoms, then goes by visibility: a message
 * to the root window for a shown window, an edit of the property for a hidden one. True means that
 * the request was sent, not that the window manager followed it.
 */
#include "app/platform/taskbar_entry.h"

#include <QGuiApplication>
#include <QList>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace qf::app::TaskbarEntry {
namespace {

// The connection belongs to Qt and must not be closed here. Null before the application object
// exists or on a platform other than X11.
xcb_connection_t* connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

// Waits for the server's reply, which xcb allocates with malloc, hence std::free. The 0 has a
// missing atom created, so XCB_ATOM_NONE means that the request failed.
xcb_atom_t atom(xcb_connection_t* c, const QByteArray& name) {
  const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, name.size(), name.constData()), nullptr), &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

xcb_window_t rootOf(xcb_connection_t* c, xcb_window_t window) {
  const std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr), &std::free);
  return geometry ? geometry->root : xcb_window_t{XCB_WINDOW_NONE};
}

// A shown window: the window manager owns its state and takes a request.
void askWindowManager(xcb_connection_t* c, xcb_window_t window, xcb_atom_t state, xcb_atom_t skip, bool listed) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = state;
  // The atom means "skip", so listing the window removes it.
  event.data.data32[0] = listed ? 0 : 1;  // _NET_WM_STATE_REMOVE or _NET_WM_STATE_ADD
  event.data.data32[1] = skip;
  event.data.data32[3] = 1;  // from a normal application
  // The window manager listens on the root window with these masks; that is how the message
  // reaches it.
  xcb_send_event(c, 0, rootOf(c, window),
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
}

// A hidden window: the state waits on the window for its next showing.
void markWindow(xcb_connection_t* c, xcb_window_t window, xcb_atom_t state, xcb_atom_t skip, bool listed) {
  // The list is read, edited and written back whole, so that other states on the window, such as
  // maximised, survive.
  QList<xcb_atom_t> atoms;
  const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, state, XCB_ATOM_ATOM, 0, 1024), nullptr),
      &std::free);
  if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
    const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes and an atom takes four: 12 bytes are three atoms.
    for (int i = 0; i < xcb_get_property_value_length(reply.get()) / 4; ++i) atoms << data[i];
  }
  // Removed even when it is to be added, so that repeated calls never list it twice.
  atoms.removeAll(skip);
  if (!listed) atoms << skip;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32, atoms.size(), atoms.constData());
}

}  // namespace

bool supported() { return connection() != nullptr; }

bool setListed(QWindow* window, bool listed) {
  xcb_connection_t* c = connection();
  if (!c || !window) return false;
  // winId() creates the native window when there is none yet.
  const auto id = static_cast<xcb_window_t>(window->winId());
  const xcb_atom_t state = atom(c, "_NET_WM_STATE");
  const xcb_atom_t skip = atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
  if (state == XCB_ATOM_NONE || skip == XCB_ATOM_NONE) return false;
  if (window->isVisible()) {
    askWindowManager(c, id, state, skip, listed);
  } else {
    markWindow(c, id, state, skip, listed);
  }
  // xcb only queues the request; without the flush it could wait for some later traffic.
  xcb_flush(c);
  return true;
}

}  // namespace qf::app::TaskbarEntry
