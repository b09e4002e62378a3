// Text from TrueType fonts drawn with texture-mapped glyphs. A font is
// loaded at twice the asked size and every metric and coordinate is halved,
// so text comes from a double-resolution glyph atlas; pens start on whole
// pixels.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace VL
{
class AtlasFont;

// One vertex of text as texture coordinate plus position.
struct FontVertex
{
    float s, t, x, y, z;
};

class Font
{
public:
    struct FontSpec
    {
        std::string name; // a file name or a full path
        int size;         // points
    };

    // Loads the font file at path at twice size; a file the library cannot
    // load gives the "Unable to load font" alert and a font without a face.
    Font(const char* path, int size);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // The first spec that yields a loaded font (names looked up in the local,
    // user and system font folders unless they are readable as given), or
    // null.
    static Font* Create(const std::vector<FontSpec>& specs);

    // The product's font: the preference "Font path" when set, else the
    // installed font that best matches "Gill Sans" (a sans font where that
    // is missing); empty when there is none.
    static std::string DefaultFontPath();

    // Whether the face loaded (the texture font exists).
    bool HasFace() const { return m_face != nullptr; }
    // Render task (GL current): makes the glyphs of bytes 32...126 ready and
    // the atlas texture with them. Glyph preparation of all fonts takes
    // turns under one process-wide lock.
    void Preload();
    // Render task: drops the face and the atlas; the font draws nothing more.
    void Unload();

    // Half the library's advance of text (0 without a face).
    float GetStringWidth(const char* text) const;
    // Half the face's line height and descender (0 without a face).
    float LineHeight() const;
    float Descender() const;
    // The library's own advance of text at double size (0 without a face).
    float LibraryAdvance(const char* text) const;

    // Render task: draws text with its pen at (x, y) in the current colour.
    void Draw(const char* text, float x, float y) const;
    // Writes four vertices per drawn character into out; returns how many
    // characters were drawn. Slots of characters that draw nothing are left
    // alone.
    int DrawIntoBuffer(FontVertex* out, const char* text, float x, float y) const;
    // The atlas texture (0 before Preload or without a face).
    unsigned AtlasTexture() const;

    const std::string& Path() const { return m_path; }
    int Size() const { return m_size; }

private:
    template <class Emit>
    int Layout(const char* text, float x, float y, Emit emit) const;

    std::string m_path;
    int m_size;
    AtlasFont* m_face = nullptr;
};

// The folder of the domain's fonts followed by "/" (kFontDomain... of
// platform/FontLookup.h); empty when unknown.
std::string GetFontFolder(short domain);
} // namespace VL
