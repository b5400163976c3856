// The program's icon: an open book on a rounded tile, drawn here in code at
// each size a window system asks for (title bars, task bars, the About box),
// so every size is drawn for its size rather than scaled from another. The
// main window carries it, and with it every window and dialog over it.
#pragma once

#include <QIcon>
#include <QImage>

// The icon drawn size by size pixels (size at least 1).
QImage ProgramIcon_Picture(int size);
// The icon at the sizes window systems use, 16 to 256 pixels.
QIcon ProgramIcon();
