/*
 * Works out a display scale factor from, in order, the Xft.dpi line of the X resource string,
 * GDK_SCALE, then QT_SCALE_FACTOR, falling back to 1. ScreenScale gathers these texts from a
 * short-lived X connection and the environment and hands them to ScreenScaleFrom, which does all
 * the parsing and so can be given plain strings.
 */
#include "platform/ScreenScale.h"

#include <X11/Xlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
constexpr double kBaseDpi = 96.0;

// A positive, finite number making up the whole text (blanks around it
// allowed); 0 otherwise.
double positiveNumber(const std::string& text)
{
    const char* start = text.c_str();
    char* end = nullptr;
    // strtod skips leading blanks itself; only trailing spaces and tabs are skipped here, so " 2 "
    // gives 2 while "2x", "0" or "-1" give 0.
    const double value = strtod(start, &end);
    if (end == start)
        return 0;
    while (*end == ' ' || *end == '\t')
        ++end;
    return *end == 0 && std::isfinite(value) && value > 0 ? value : 0;
}

// The value of "Xft.dpi" in the resource string's lines ("name:\tvalue").
double xftDpi(const char* resources)
{
    if (!resources)
        return 0;
    std::string all(resources);
    for (size_t at = 0; at < all.size();)
    {
        size_t end = all.find('\n', at);
        if (end == std::string::npos)
            end = all.size();
        const std::string line = all.substr(at, end - at);
        at = end + 1;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.pop_back();
        // The first Xft.dpi line decides: if its value is not a positive number the result is 0,
        // later lines are not looked at, and the environment variables are tried next.
        if (name == "Xft.dpi")
            return positiveNumber(line.substr(colon + 1));
    }
    return 0;
}
} // namespace

double ScreenScaleFrom(const char* resources, const char* gdkScale, const char* qtScale)
{
    if (const double dpi = xftDpi(resources))
        return dpi / kBaseDpi;
    for (const char* factor : {gdkScale, qtScale})
        if (factor)
            if (const double value = positiveNumber(factor))
                return value;
    return 1.0;
}

double ScreenScale()
{
    std::string resources;
    if (Display* display = XOpenDisplay(nullptr))
    {
        if (const char* text = XResourceManagerString(display))
            resources = text;
        XCloseDisplay(display);
    }
    // An empty resource string is passed as null, which xftDpi treats as absent.
    return ScreenScaleFrom(resources.empty() ? nullptr : resources.c_str(), getenv("GDK_SCALE"),
                           getenv("QT_SCALE_FACTOR"));
}
