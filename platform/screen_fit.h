// Keeping a window on the screen it opens on.
//
// A stored or designed position may come from a larger screen, a second
// monitor that is gone, or a different scale factor: the window would open
// partly or wholly out of reach. Before a window is shown, its outer frame
// is moved inside the screen's available area (the desktop less its panels)
// and shrunk where it is larger than that area. Windows that already fit are
// left exactly where they were put.
#pragma once

#include <QRect>

class QWidget;

namespace ventaro::plat {

// outer, moved (and where needed shrunk) to lie inside area. A rectangle
// larger than the area takes the whole of it along that side.
QRect fitIntoArea(const QRect& outer, const QRect& area);

// The available area of the screen that holds most of outer: the one its
// centre is on, else the one nearest to it. Empty when there is no screen.
QRect availableAreaFor(const QRect& outer);

// Fits window's frame (its client area while it has no frame yet) into the
// available area of its screen.
void fitOnScreen(QWidget& window);

}  // namespace ventaro::plat
