/*
 * Maps a font domain to its folder path, and maps a family name to a font file through
 * fontconfig's default configuration.
 */
#include "platform/FontLookup.h"

#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <mutex>

std::string FontFolderPath(short domain)
{
    // Only the three FontDomain values have a folder; any other value gives empty.
    switch (domain)
    {
    case kFontDomainSystem:
        return "/usr/share/fonts/";
    case kFontDomainLocal:
        return "/usr/local/share/fonts/";
    case kFontDomainUser:
    {
        const char* data = getenv("XDG_DATA_HOME");
        // A relative or empty XDG_DATA_HOME is ignored in favour of $HOME/.local/share/fonts.
        if (data && *data == '/')
            return std::string(data) + "/fonts/";
        const char* home = getenv("HOME");
        if (home && *home)
            return std::string(home) + "/.local/share/fonts/";
        return std::string();
    }
    default:
        return std::string();
    }
}

std::string FindFontFile(const char* family)
{
    if (!family || !*family)
        return std::string();
    // fontconfig's default configuration is process-wide; we only read it,
    // one caller of ours at a time.
    static std::mutex lock;
    // The static mutex serialises every caller for the whole match.
    std::lock_guard<std::mutex> guard(lock);
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
    if (!pattern)
        return std::string();
    // Only scalable fonts may match.
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // The substitutions fill in what the name left open, and FcFontMatch needs the completed
    // pattern.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::string path;
    FcChar8* file = nullptr;
    // The file string belongs to match, so it is copied before match is destroyed.
    if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
        path = reinterpret_cast<const char*>(file);
    if (match)
        FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return path;
}
