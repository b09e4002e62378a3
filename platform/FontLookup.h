// Where fonts are found on Linux: fontconfig for a font named by family, and
// the three font folders of the user, local and system domains.
#pragma once

#include <string>

enum FontDomain
{
    kFontDomainSystem = -32766, // /usr/share/fonts
    kFontDomainLocal = -32765,  // /usr/local/share/fonts
    kFontDomainUser = -32763,   // $XDG_DATA_HOME/fonts (default ~/.local/share/fonts)
};

// The domain's font folder followed by "/"; empty for an unknown domain or
// when the home folder cannot be told. The environment is read at each call.
std::string FontFolderPath(short domain);

// The file of the installed font that best matches family (fontconfig's
// choice, which falls back to another face of the same style, e.g. a sans
// font for a missing sans family); empty when fontconfig finds none.
std::string FindFontFile(const char* family);
