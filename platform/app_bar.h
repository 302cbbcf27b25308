// The app bar: a window docked across a screen edge, which other windows keep clear of.
//
// Under an X11 window manager that supports _NET_WM_STRUT_PARTIAL (it lists it in
// _NET_SUPPORTED), the bar is a dock window (_NET_WM_WINDOW_TYPE_DOCK, kept above, out of the
// taskbar) that reserves its edge over the full width with _NET_WM_STRUT_PARTIAL and
// _NET_WM_STRUT; its rectangle is taken inside the work area (_NET_WORKAREA) with its own strut
// given back, so a panel already on that edge puts the bar beside it. Elsewhere (no window
// manager, Wayland, no X11 at all) Dock gives the screen's edge and the caller keeps a frameless
// stay-on-top window there.
//
// The bar talks to the X server over a connection of its own (libxcb), so it works on any
// window the toolkit made, given its X window id.
//
// Thread safety: one thread (the user-interface thread).
#pragma once

#include <cstdint>
#include <memory>

namespace singara {

struct BarRect {
  int x = 0, y = 0, width = 0, height = 0;
};

class AppBar {
 public:
  // Connects to $DISPLAY; nullptr when there is no X server to talk to.
  static std::unique_ptr<AppBar> Open();
  virtual ~AppBar() = default;

  // True when the window manager reserves edges for dock windows.
  virtual bool SupportsStruts() const = 0;
  // Marks `window` (not yet mapped) as a dock window kept above others and out of the taskbar.
  virtual void Prepare(uint32_t window) = 0;
  // The rectangle of a bar `height` pixels high at the bottom or top edge, and, where struts are
  // supported, the edge reserved for `window`.
  virtual BarRect Dock(uint32_t window, bool bottom, int height) = 0;
  // Gives the reserved edge back.
  virtual void Undock(uint32_t window) = 0;
};

}  // namespace singara
