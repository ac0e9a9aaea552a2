#pragma once
// The desktop's light or dark colour scheme, which the window follows for text and backgrounds.
#include <QPalette>

namespace vellora::ColorScheme {

// A palette whose window is darker than its text.
bool isDark(const QPalette& palette);

// Whether the desktop asks for dark colours: the palette that the platform gave, else the
// GTK_THEME variable ("…:dark"), the desktop portal's colour-scheme setting, and GTK's own
// settings file, in this order.
bool desktopPrefersDark();

// The dark palette used when the desktop asks for dark colours and the platform gave a light one.
QPalette darkPalette();

// Gives the application the dark palette when the desktop asks for it. Call before the window is
// built.
void follow();

} // namespace vellora::ColorScheme
