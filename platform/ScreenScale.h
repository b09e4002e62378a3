// The scale a window should have on the user's screen, as desktops tell it:
// the X server's "Xft.dpi" resource (96 dots per inch is 1), else the
// GDK_SCALE or QT_SCALE_FACTOR environment variable, else 1.
#pragma once

// From the texts themselves (any may be null): resources is the X server's
// resource string (RESOURCE_MANAGER), gdkScale and qtScale the variables'
// values. Dots per inch or factors that are not positive numbers count as
// absent.
double ScreenScaleFrom(const char* resources, const char* gdkScale, const char* qtScale);

// The same for the display named by DISPLAY and this process's environment.
// Opens a connection of its own for a moment; 1 where there is no display.
double ScreenScale();
