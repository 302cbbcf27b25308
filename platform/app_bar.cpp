/*
 * Docks a toolkit window along the top or bottom screen edge by writing window manager hints onto
 * it over a private X connection. The constructor finds out once whether edges can be reserved,
 * and Dock depends on that answer. Prepare comes before the window is mapped, Dock at each
 * placement, and Undock gives the edge back. Each change to the window ends with a round trip to
 * the server.
 */
#include "app_bar.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace singara {

namespace {

class XcbAppBar : public AppBar {
 public:
  explicit XcbAppBar(xcb_connection_t* c, int screen_number) : c_(c) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    screen_ = it.data;
    supported_ = Atom("_NET_SUPPORTED");
    const std::vector<uint32_t> list = Cardinals(screen_->root, supported_, XCB_ATOM_ATOM, 4096);
    const xcb_atom_t strut = Atom("_NET_WM_STRUT_PARTIAL");
    // Looked up once per object: a window manager started or replaced later does not change the
    // answer.
    for (uint32_t a : list)
      if (a == strut) struts_ = true;
  }
  ~XcbAppBar() override { xcb_disconnect(c_); }

  bool SupportsStruts() const override { return struts_; }

  void Prepare(uint32_t window) override {
    const xcb_atom_t dock = Atom("_NET_WM_WINDOW_TYPE_DOCK");
    // Writing the properties outright suits an unmapped window, since the window manager reads
    // them at mapping; once mapped, state changes are asked for by client message.
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, Atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                        &dock);
    const xcb_atom_t state[] = {Atom("_NET_WM_STATE_ABOVE"), Atom("_NET_WM_STATE_SKIP_TASKBAR"),
                                Atom("_NET_WM_STATE_SKIP_PAGER"), Atom("_NET_WM_STATE_STICKY")};
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, Atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 4,
                        state);
    Sync();
  }

  BarRect Dock(uint32_t window, bool bottom, int height) override {
    // The screen as it is now: the connection's setup keeps the size it had when we connected.
    int w = screen_->width_in_pixels, h = screen_->height_in_pixels;
    if (xcb_get_geometry_reply_t* g =
            xcb_get_geometry_reply(c_, xcb_get_geometry(c_, screen_->root), nullptr)) {
      w = g->width;
      h = g->height;
      std::free(g);
    }
    BarRect r{0, bottom ? h - height : 0, w, height};
    if (!struts_) return r;
    // The edges other docks reserve (the work area without our own strut); where the window
    // manager lists no clients, the work area itself with our own strut given back.
    const std::vector<uint32_t> clients =
        Cardinals(screen_->root, Atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 65536);
    if (!clients.empty()) {
      int top = 0, bottom_reserved = 0;
      for (uint32_t other : clients) {
        // Our own strut must not count, or a repeated Dock would push the bar inward by its own
        // reservation.
        if (other == window) continue;
        std::vector<uint32_t> s = Cardinals(other, Atom("_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 12);
        // A client may carry only the older four-value property. Both begin with left, right, top,
        // bottom, so indexes 2 and 3 serve for either.
        if (s.size() < 4) s = Cardinals(other, Atom("_NET_WM_STRUT"), XCB_ATOM_CARDINAL, 4);
        if (s.size() < 4) continue;
        top = std::max(top, static_cast<int>(s[2]));
        bottom_reserved = std::max(bottom_reserved, static_cast<int>(s[3]));
      }
      // With h = 1080, a 40-pixel panel below and a 60-pixel bar, y = 1080 - 40 - 60 = 980. The
      // clamps keep large struts of others from pushing the bar past the opposite edge.
      r.y = bottom ? std::max(0, h - bottom_reserved - height) : std::min(top, h - height);
    } else {
      const std::vector<uint32_t> area =
          Cardinals(screen_->root, Atom("_NET_WORKAREA"), XCB_ATOM_CARDINAL, 4);
      const std::vector<uint32_t> ours =
          Cardinals(window, Atom("_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 12);
      const int own_top = ours.size() == 12 ? static_cast<int>(ours[2]) : 0;
      const int own_bottom = ours.size() == 12 ? static_cast<int>(ours[3]) : 0;
      if (area.size() == 4) {
        const int top = static_cast<int>(area[1]), bottom_edge = static_cast<int>(area[1] + area[3]);
        // Example: a lone 60-pixel bar on a 1080 screen has shrunk the work area to 1020. Adding
        // its strut back gives 1080, so y is 1020 again; without that, each call would move the
        // bar up by 60.
        r.y = bottom ? std::min(h, bottom_edge + own_bottom) - height : std::max(0, top - own_top);
      }
    }
    uint32_t strut[12] = {};
    // A strut is measured from the screen edge, so it spans the neighbouring panel as well as the
    // bar: for y = 980 on a 1080 screen it is 100. Entries 10 and 11 are the first and last
    // reserved columns, inclusive, hence w - 1.
    if (bottom) {
      strut[3] = static_cast<uint32_t>(h - r.y);
      strut[10] = 0;
      strut[11] = static_cast<uint32_t>(w - 1);
    } else {
      strut[2] = static_cast<uint32_t>(r.y + height);
      strut[8] = 0;
      strut[9] = static_cast<uint32_t>(w - 1);
    }
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, Atom("_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL,
                        32, 12, strut);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, Atom("_NET_WM_STRUT"), XCB_ATOM_CARDINAL, 32, 4,
                        strut);
    // The place asked of the window manager from here: the toolkit sends nothing for a place it
    // believes the window is at already, which it may not be (the window manager can still hold
    // the older one).
    const uint32_t place[] = {static_cast<uint32_t>(r.x), static_cast<uint32_t>(r.y),
                              static_cast<uint32_t>(r.width), static_cast<uint32_t>(r.height)};
    xcb_configure_window(
        c_, window,
        XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
        place);
    Sync();
    return r;
  }

  void Undock(uint32_t window) override {
    xcb_delete_property(c_, window, Atom("_NET_WM_STRUT_PARTIAL"));
    xcb_delete_property(c_, window, Atom("_NET_WM_STRUT"));
    Sync();
  }

 private:
  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return a;
  }
  // Reads at most `count` 32-bit items; a longer property is cut there. A failed request, an
  // absent property or one of another type gives an empty vector, so callers test the size before
  // indexing.
  std::vector<uint32_t> Cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, uint32_t count) {
    std::vector<uint32_t> out;
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, property, type, 0, count), nullptr);
    if (r && r->format == 32) {
      const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
      out.assign(v, v + xcb_get_property_value_length(r) / 4);
    }
    std::free(r);
    return out;
  }
  // Our requests reach the server before the toolkit's next ones (the map, the move).
  void Sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  xcb_connection_t* c_;
  xcb_screen_t* screen_ = nullptr;
  xcb_atom_t supported_ = XCB_ATOM_NONE;
  bool struts_ = false;
};

}  // namespace

std::unique_ptr<AppBar> AppBar::Open() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return nullptr;
  int screen = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen);
  if (c == nullptr || xcb_connection_has_error(c)) {
    // xcb_connect reports failure through a non-null connection in an error state, which still has
    // to be disconnected.
    if (c) xcb_disconnect(c);
    return nullptr;
  }
  return std::make_unique<XcbAppBar>(c, screen);
}

}  // namespace singara
