// Arrange_Controls: the window design's rules over its fixed positions.
#include "Search_Layout.h"

#include <cmath>

namespace singara {

namespace {

// Int of the design: rounds down.
int Int(double x) { return static_cast<int>(std::floor(x)); }

// Fixed positions of the design (twips).
constexpr int kMargin = 120;
// Tops inside a tab are measured from the tab control's own corner, not the window's.
constexpr int kFrameTop = 360;  // input frames inside a tab
constexpr int kTreeTop = 480;   // the trees of tab 0
constexpr int kWordsFrameHeight = 2055;
constexpr int kDateFrameWidth = 6255;
constexpr int kDateFrameHeight = 3375;
// Tied to the literal 2680 subtracted from the window height below, which is this height plus 120
// of bottom margin. Change both together.
constexpr int kQueueHeight = 2560;
constexpr int kButtonWidth = 3240;
constexpr int kButtonHeight = 495;
constexpr int kLineHeight = 315;

// The fractions add up to 1, so the columns share the list width less 360, which stays free.
// Rounding down keeps their sum within that: width 8361 gives 2720, 1560, 1560, 1560 and 600, or
// 8000 of 8001.
void Columns(std::array<int, 5>& columns, int list_width) {
  const double f[5] = {0.34, 0.195, 0.195, 0.195, 0.075};
  for (int i = 0; i < 5; ++i) columns[static_cast<size_t>(i)] = Int((list_width - 360) * f[i]);
}

// A results list inside its frame.
QRect ListIn(const QRect& frame) { return QRect(120, 240, frame.width() - 240, frame.height() - 360); }

}  // namespace

// Works wholly in twips. A control inside a frame is placed relative to that frame, so moving a
// frame needs no change to its contents.
Search_Layout Arrange_Controls(int width, int height, WindowState state, int twips_per_pixel) {
  Search_Layout l;
  l.window_width = width;
  l.window_height = height;
  if (state == WindowState::kNormal) {
    // Only a normal window is raised to the minimum; other states keep the size passed in. At 15
    // twips per pixel the floor is 9600 by 7005.
    if (l.window_height < 467 * twips_per_pixel) l.window_height = 467 * twips_per_pixel;
    if (l.window_width < 640 * twips_per_pixel) l.window_width = 640 * twips_per_pixel;
  }
  const int W = l.window_width, H = l.window_height;

  // The tab control's size is needed by the favourites in every state.
  const int queue_top = H - 2680;
  // The tab starts at 120 and is queue_top - 120 high, so it ends exactly where the queue frame
  // begins.
  l.tab = QRect(kMargin, kMargin, W - 360, queue_top - 120);
  const int tw = l.tab.width(), th = l.tab.height();

  // When minimized, the rectangles set in the block below keep their initial values; only the tab
  // and the favourites are computed.
  l.full = state != WindowState::kMinimized;
  if (l.full) {
    // Queue frame.
    l.queue_frame = QRect(kMargin, queue_top, W - 360, kQueueHeight);
    // 3480 is the button width plus 240 left free on the right. The list then stops 120 short of
    // the buttons.
    const int buttons_left = l.queue_frame.width() - 3480;
    l.command3 = QRect(buttons_left, 360, kButtonWidth, kButtonHeight);
    l.command4 = QRect(buttons_left, 960, kButtonWidth, kButtonHeight);
    l.command9 = QRect(buttons_left, 1560, kButtonWidth, kButtonHeight);
    l.list1 = QRect(kMargin, 300, buttons_left - kMargin - 120, kQueueHeight - 420);

    // Results frames of tabs 0 and 1.
    const int rh = Int((th - 480) * 0.42);
    // With th 4205, rh is 1564 and the top is 2521. The trees' height subtracts the same rh, so
    // they end at that top.
    l.results_frame0 = QRect(kMargin, th - rh - 120, tw - 240, rh);
    l.results_frame1 = l.results_frame0;
    l.list_view5 = ListIn(l.results_frame0);
    l.list_view1 = ListIn(l.results_frame1);
    Columns(l.results_columns, l.list_view5.width());

    // Tab 0: the trees and the lyrics frame.
    const int third = Int((tw - 480) / 3.0);
    const int tree_height = th - kTreeTop - rh - 120;
    l.tree1 = QRect(kMargin, kTreeTop, third, tree_height);
    l.tree2 = QRect(l.tree1.left() + third + 120, kTreeTop, third, tree_height);
    l.lyrics_frame0 = QRect(l.tree2.left() + third + 120, kTreeTop - 240, third, tree_height + 240);
    l.list2 = QRect(120, 240, l.lyrics_frame0.width() - 240, l.lyrics_frame0.height() - 300);

    // Tabs 1 and 2: input frame, lyrics frame beside it.
    const int input_width = 2 * Int((tw - 360) / 3.0);
    // Both widths floor the same third, so the input frame is exactly twice as wide. For tw 9240
    // they are 5920 and 2960, leaving 120 at the right.
    const int lyrics_width = Int((tw - 360) / 3.0);

    // Tab 1.
    l.authors_frame = QRect(kMargin, kFrameTop, input_width, l.results_frame1.top() - 360);
    l.lyrics_frame1 =
        QRect(l.authors_frame.left() + input_width + 120, kFrameTop, lyrics_width, l.authors_frame.height());
    l.list3 = QRect(120, 240, lyrics_width - 240, l.lyrics_frame1.height() - 300);
    const int list_width = Int((input_width - 360) / 2.0);
    l.list4 = QRect(120, 600, list_width, l.authors_frame.height() - 720);
    l.list5 = QRect(l.list4.left() + list_width + 120, 600, list_width, l.list4.height());
    l.option1_0 = QRect(l.list4.left(), 280, list_width, kLineHeight);
    l.option1_1 = QRect(l.list5.left(), 280, list_width, kLineHeight);

    // Tab 2.
    l.words_frame = QRect(kMargin, kFrameTop, input_width, kWordsFrameHeight);
    l.lyrics_frame2 =
        QRect(l.words_frame.left() + input_width + 120, kFrameTop, lyrics_width, kWordsFrameHeight);
    l.list6 = QRect(120, 240, lyrics_width - 240, kWordsFrameHeight - 260);
    // 1060 covers the left margin 120, the 840 between the fields and 100 at the right. An input
    // width of 5920 gives fields of 2430.
    const int field_width = Int((input_width - 1060) / 2.0);
    l.text1 = QRect(120, 360, field_width, kLineHeight);
    l.text2 = QRect(l.text1.left() + field_width + 840, 360, field_width, kLineHeight);
    // The options sit in the 840 gap between the fields: 120, then 600 of buttons, then 120.
    const int options_left = l.text1.left() + field_width + 120;
    l.option2_0 = QRect(options_left, 300, 600, 255);
    l.option2_1 = QRect(options_left, 560, 600, 255);
    l.option2_2 = QRect(options_left, 820, 600, 255);
    l.check1 = QRect(120, 840, field_width, kLineHeight);
    l.check2 = QRect(120, 1200, field_width, kLineHeight);
    l.command1 = QRect(l.text2.left(), 1080, field_width, kButtonHeight);
    l.progress_bar1 = QRect(120, kWordsFrameHeight - 420, input_width - 240, 255);
    const int words_results_top = kFrameTop + kWordsFrameHeight + 120;
    // queue_top is in window coordinates. The 240 removes the tab's own offset of 120 and leaves
    // 120 below the frame.
    l.results_frame2 = QRect(kMargin, words_results_top, tw - 240, queue_top - words_results_top - 240);
    l.list_view2 = ListIn(l.results_frame2);

    // Tab 3.
    l.date_frame = QRect(kMargin, kFrameTop, kDateFrameWidth, kDateFrameHeight);
    // The date frame has a fixed width, so the lyrics take all the change when the window is
    // resized.
    l.lyrics_frame3 = QRect(kDateFrameWidth + 240, kFrameTop, tw - kDateFrameWidth - 480, kDateFrameHeight);
    l.list7 = QRect(120, 240, l.lyrics_frame3.width() - 240, kDateFrameHeight - 300);
    l.results_frame3 =
        QRect(kMargin, kFrameTop + kDateFrameHeight + 120, tw - 240, th - kDateFrameHeight - 480);
    l.list_view3 = ListIn(l.results_frame3);
    Columns(l.results3_columns, l.list_view3.width());
  }

  // Always: the favourites.
  l.favorites_frame = QRect(kMargin, kTreeTop, tw - 240, th - 600);
  l.list_view4 = QRect(120, 240, l.favorites_frame.width() - 360, l.favorites_frame.height() - 360);
  // The columns add up to 4w + 2090, so taking off 2410 leaves at least 320 free. A list 8640 wide
  // gives w 1557 and a sum of 8318.
  const int w = Int((l.list_view4.width() - 2410) / 4.0);
  l.favorites_columns = {660, 800, w + 400, w, w - 200, w - 200, 630};
  return l;
}

}  // namespace singara
