// The layout of the search window: `Arrange_Controls` as a pure function.
//
// Given the window's size and state in twips (1/1440 inch) it returns every rectangle and column
// width of the window, in twips. Rectangles of the queue frame and the tab control are in the
// window's coordinates; those inside the tab control in the tab control's (its tabs take the top
// kTabHeader twips); those inside a frame in the frame's. Sizes may come out negative for a
// window too small to hold them; the window shows such a control with no size.
//
// A minimized window lays out only the favourites tab (`full` false): the rest keeps its last
// layout. A normal window smaller than 640 × 467 screen pixels is given that size
// (`window_width`, `window_height`).
//
// Thread safety: a pure function.
#pragma once

#include <QRect>
#include <array>

namespace singara {

enum class WindowState { kNormal = 0, kMinimized = 1, kMaximized = 2 };

inline constexpr int kTabHeader = 360;  // the height of the tab control's tabs

struct Search_Layout {
  bool full = true;
  int window_width = 0, window_height = 0;

  // Queue frame and its controls.
  QRect queue_frame, list1, command3, command4, command9;
  // The tab control.
  QRect tab;
  // Tab 0.
  QRect tree1, tree2, lyrics_frame0, list2, results_frame0, list_view5;
  // Tab 1.
  QRect authors_frame, option1_0, option1_1, list4, list5, lyrics_frame1, list3, results_frame1, list_view1;
  // Tab 2.
  QRect words_frame, text1, text2, option2_0, option2_1, option2_2, check1, check2, command1, progress_bar1;
  QRect lyrics_frame2, list6, results_frame2, list_view2;
  // Tab 3.
  QRect date_frame, lyrics_frame3, list7, results_frame3, list_view3;
  // Tab 4.
  QRect favorites_frame, list_view4;

  // Column widths: the results lists of tabs 0–3 (one set, tab 1 copies tab 0's), the favourites.
  std::array<int, 5> results_columns{};
  std::array<int, 5> results3_columns{};
  std::array<int, 7> favorites_columns{};
};

// The layout for a window of `width` × `height` twips in `state`, on a screen of
// `twips_per_pixel` (15 at 96 dots per inch).
Search_Layout Arrange_Controls(int width, int height, WindowState state, int twips_per_pixel = 15);

}  // namespace singara
