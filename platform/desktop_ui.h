// What the windows ask of the desktop besides what a link does: the font
// dialog. Apart from the core's services, as a font belongs to the desktop's
// libraries, which the command-line tool does not link.
#pragma once

#include "platform/ui_services.h"

#include <QFont>

#include <memory>
#include <optional>

namespace ventaro::plat {

class WindowUi : public UiServices {
  public:
    // A monospaced font between the two sizes; nothing when cancelled.
    virtual std::optional<QFont> chooseFont(const QFont& current, int minPoints, int maxPoints) = 0;
};

std::unique_ptr<WindowUi> makeDesktopUi();

}  // namespace ventaro::plat
