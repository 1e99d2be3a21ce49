// The program's own icon, from its resources: the tray, every window and the
// desktop entry show it.
#pragma once

#include <QIcon>

// Normal, or asking for attention (an account's password was refused).
// Holds the sizes 16 to 256, the small ones drawn for legibility.
QIcon AppIcon(bool attention = false);
