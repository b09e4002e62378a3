/*
 * Loads fonts through FTGL and FreeType at twice the asked size, packs the printable ASCII glyphs
 * into one alpha texture of its own and draws text as halved textured quads. Create finds a
 * readable file and builds a Font; Preload, with the font lock held and GL current, makes the
 * library create each glyph once through MakeGlyph, which shelf-packs its bitmap, then measures
 * kerning from the library's advances and uploads the atlas. Layout walks a string and hands four
 * vertices per drawable character to Draw, for immediate-mode GL, or to DrawIntoBuffer. Every call
 * into the library goes through the one process-wide FontLock.
 */
#include "gui/Font.h"

#include <FTGL/ftgl.h>
#include <GL/gl.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "platform/Alert.h"
#include "platform/FontLookup.h"
#include "platform/Multiprocessing.h"
#include "platform/Preferences.h"

namespace VL
{
namespace
{
// Only the printable ASCII codes 32 to 126 get glyphs; other bytes are skipped when laying out.
constexpr int kFirstChar = 32;
constexpr int kLastChar = 126;
constexpr int kAtlasWidth = 512;
// The atlas is always 512 texels wide; glyphs that would pass 2048 rows are left out.
constexpr int kMaxAtlasHeight = 2048;

// One lock for every call into the font library: faces, glyph loading and
// the library's shared state, across all fonts and editors.
class FontLock
{
public:
    FontLock() { MPEnterCriticalRegion(Region(), kDurationForever); }
    ~FontLock() { MPExitCriticalRegion(Region()); }

private:
    static MPCriticalRegionID Region()
    {
        // The region is made once, on first use, by the function-local static's one-time
        // initialisation.
        static MPCriticalRegionID region = [] {
            MPCriticalRegionID r = nullptr;
            MPCreateCriticalRegion(&r);
            return r;
        }();
        return region;
    }
};

unsigned nextPowerOfTwo(unsigned v)
{
    unsigned p = 1;
    // Smallest power of two not below v: 70 gives 128, while 0 and 1 give 1.
    while (p < v)
        p <<= 1;
    return p;
}
} // namespace

// The layout data of one glyph, in double-size pixels.
struct GlyphInfo
{
    bool ready = false;
    int atlasX = 0, atlasY = 0;
    int width = 0, height = 0;   // bitmap
    int left = 0, top = 0;       // bearing of the bitmap's top-left from the pen
    float advanceX = 0, advanceY = 0;
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
};

// A glyph that only carries the library's metrics: we draw from our atlas.
class AtlasGlyph : public FTGlyph
{
public:
    // The advance comes from the library's glyph; Render draws nothing and only returns it, so any
    // FTGL drawing just moves its pen.
    explicit AtlasGlyph(FT_GlyphSlot slot) : FTGlyph(slot), m_advance(FTGlyph::Advance(), 0) {}
    const FTPoint& Render(const FTPoint&, int) override { return m_advance; }

private:
    FTPoint m_advance;
};

// FTGL's texture font whose glyphs go into one atlas of ours, which we lay
// out and draw ourselves (FTGL's own drawing keeps process-wide state that
// several contexts would share).
class AtlasFont : public FTTextureFont
{
public:
    explicit AtlasFont(const char* path) : FTTextureFont(path) {}
    ~AtlasFont() override
    {
        // The GL texture is deleted by Unload on the render task.
    }

    // Font lock held, GL current.
    void PrepareGlyphs()
    {
        if (m_prepared)
            return;
        m_prepared = true;
        // The buffer starts with 64 rows; MakeGlyph grows it as shelves are added.
        m_pixels.assign(static_cast<size_t>(kAtlasWidth) * 64, 0);
        for (int c = kFirstChar; c <= kLastChar; ++c)
        {
            m_currentChar = c;
            char text[2] = {static_cast<char>(c), 0};
            // The first Advance of a character makes the library create its glyph through
            // MakeGlyph, which files the bitmap under m_currentChar.
            Advance(text);
        }
        // Reset so glyphs asked for after preparing are refused by MakeGlyph.
        m_currentChar = -1;
        // Kerning through the library's advances: Advance("ab") is
        // kern(a, b) + advance(a) + Advance("b").
        float single[128] = {};
        for (int b = kFirstChar; b <= kLastChar; ++b)
        {
            char text[2] = {static_cast<char>(b), 0};
            single[b] = Advance(text);
        }
        // The pair kern is Advance("ab") minus single[b] minus a's advance: with Advance("AV") 13,
        // single V 7 and A's advance 7.5, the kern is -1.5.
        for (int a = kFirstChar; a <= kLastChar; ++a)
        {
            if (!m_glyphs[a].ready)
                continue;
            // Column 0 holds a's kern against the string's terminating null, which Layout uses for
            // the last character.
            m_kerning[a][0] = single[a] - m_glyphs[a].advanceX;
            for (int b = kFirstChar; b <= kLastChar; ++b)
            {
                if (!m_glyphs[b].ready)
                    continue;
                char text[3] = {static_cast<char>(a), static_cast<char>(b), 0};
                float k = Advance(text) - single[b] - m_glyphs[a].advanceX;
                // Differences under 1e-4 are float noise from the sums and are stored as 0.
                m_kerning[a][b] = std::fabs(k) < 1e-4f ? 0.0f : k;
            }
        }
        // The texture height is the used rows rounded up to a power of two: 70 used rows give 128.
        int used = m_shelfY + m_shelfHeight;
        m_atlasHeight = static_cast<int>(nextPowerOfTwo(static_cast<unsigned>(used > 1 ? used : 1)));
        m_pixels.resize(static_cast<size_t>(kAtlasWidth) * static_cast<size_t>(m_atlasHeight), 0);
        for (GlyphInfo& g : m_glyphs)
        {
            if (!g.ready)
                continue;
            // Texture coordinates are pixel positions over the atlas size, so atlasX 100 and width
            // 12 give u0 0.195 and u1 0.219.
            g.u0 = static_cast<float>(g.atlasX) / kAtlasWidth;
            g.v0 = static_cast<float>(g.atlasY) / static_cast<float>(m_atlasHeight);
            g.u1 = static_cast<float>(g.atlasX + g.width) / kAtlasWidth;
            g.v1 = static_cast<float>(g.atlasY + g.height) / static_cast<float>(m_atlasHeight);
        }
        glGenTextures(1, &m_texture);
        glBindTexture(GL_TEXTURE_2D, m_texture);
        // Rows are single bytes; the alignment is put back to 4, GL's default, after the upload.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, kAtlasWidth, m_atlasHeight, 0, GL_ALPHA, GL_UNSIGNED_BYTE,
                     m_pixels.data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glBindTexture(GL_TEXTURE_2D, 0);
        // Swapping with an empty vector frees the CPU copy; clearing would keep its capacity.
        std::vector<uint8_t>().swap(m_pixels);
    }

    // GL current.
    void DeleteTexture()
    {
        // Zero afterwards, so a second call deletes nothing.
        if (m_texture)
            glDeleteTextures(1, &m_texture);
        m_texture = 0;
    }

    bool Ready(int c) const { return c >= kFirstChar && c <= kLastChar && m_glyphs[c].ready; }
    const GlyphInfo& Glyph(int c) const { return m_glyphs[c]; }
    // Codes outside the table, including a negative one, kern by 0.
    float Kerning(int a, int b) const { return (a >= 0 && a < 128 && b >= 0 && b < 128) ? m_kerning[a][b] : 0.0f; }
    unsigned Texture() const { return m_texture; }

protected:
    FTGlyph* MakeGlyph(FT_GlyphSlot slot) override
    {
        // Glyphs are made only while preparing the atlas.
        if (m_currentChar < 0)
            return nullptr;
        // The glyph is returned even when its bitmap cannot be used, so the library still has its
        // advance; only glyphs marked ready are drawn.
        AtlasGlyph* glyph = new AtlasGlyph(slot);
        int error = FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL);
        // An empty bitmap, such as a space, skips the error checks and is filed with zero size, so
        // its advance still moves the pen.
        bool empty = slot->bitmap.width == 0 || slot->bitmap.rows == 0;
        if (!empty && (error || slot->bitmap.pixel_mode != FT_PIXEL_MODE_GRAY))
            return glyph; // no bitmap we can use: the character is not drawn
        GlyphInfo& g = m_glyphs[m_currentChar];
        g.width = static_cast<int>(slot->bitmap.width);
        g.height = static_cast<int>(slot->bitmap.rows);
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        g.advanceX = glyph->Advance();
        g.advanceY = static_cast<float>(slot->advance.y) / 64.0f;
        // A glyph wider than the atlas keeps its metrics but is never ready.
        if (g.width + 1 > kAtlasWidth)
            return glyph;
        // When the row is full a new shelf starts under the tallest glyph of the last, one pixel
        // apart: at shelfX 500 a 15-wide glyph needs 516 and moves down.
        if (m_shelfX + g.width + 1 > kAtlasWidth)
        {
            m_shelfX = 0;
            m_shelfY += m_shelfHeight + 1;
            m_shelfHeight = 0;
        }
        if (m_shelfY + g.height + 1 > kMaxAtlasHeight)
            return glyph;
        g.atlasX = m_shelfX;
        g.atlasY = m_shelfY;
        m_shelfX += g.width + 1;
        if (g.height > m_shelfHeight)
            m_shelfHeight = g.height;
        // The buffer must reach the bottom of the current shelf; doubling it saves reallocating
        // for every glyph.
        size_t needed = static_cast<size_t>(kAtlasWidth) * static_cast<size_t>(m_shelfY + m_shelfHeight + 1);
        if (m_pixels.size() < needed)
            m_pixels.resize(needed * 2, 0);
        for (int row = 0; row < g.height; ++row)
        {
            // Source rows are stepped by the bitmap's pitch, which can be wider than its width,
            // and only width bytes are copied.
            const unsigned char* source = slot->bitmap.buffer + static_cast<long>(row) * slot->bitmap.pitch;
            memcpy(&m_pixels[static_cast<size_t>(g.atlasY + row) * kAtlasWidth + static_cast<size_t>(g.atlasX)],
                   source, static_cast<size_t>(g.width));
        }
        g.ready = true;
        return glyph;
    }

private:
    GlyphInfo m_glyphs[128];
    float m_kerning[128][128] = {};
    std::vector<uint8_t> m_pixels;
    int m_shelfX = 0, m_shelfY = 0, m_shelfHeight = 0;
    int m_atlasHeight = 0;
    int m_currentChar = -1;
    bool m_prepared = false;
    unsigned m_texture = 0;
};

// ---- Font ----------------------------------------------------------------------

Font::Font(const char* path, int size) : m_path(path ? path : ""), m_size(size)
{
    FontLock lock;
    AtlasFont* face = new AtlasFont(m_path.c_str());
    // The face is set at twice the size at 72 dpi; every metric read later is halved.
    if (face->Error() || !face->FaceSize(static_cast<unsigned>(2 * size), 72))
    {
        delete face;
        ShowAlert("Error: Unable to load font");
        // The Font is kept but without a face, which Create checks through HasFace.
        return;
    }
    m_face = face;
}

Font::~Font()
{
    // Without a GL context the atlas texture goes with the context.
    FontLock lock;
    delete m_face;
}

Font* Font::Create(const std::vector<FontSpec>& specs)
{
    // The name is tried first as a readable path, then under the local, user and system font
    // folders in that order.
    const short domains[] = {kFontDomainLocal, kFontDomainUser, kFontDomainSystem};
    for (const FontSpec& spec : specs)
    {
        if (spec.name.empty())
            continue;
        std::string path;
        if (access(spec.name.c_str(), R_OK) == 0)
            path = spec.name;
        else
            for (short domain : domains)
            {
                std::string folder = GetFontFolder(domain);
                if (folder.empty())
                    continue;
                std::string candidate = folder + spec.name;
                if (access(candidate.c_str(), R_OK) == 0)
                {
                    path = candidate;
                    break;
                }
            }
        // A spec with no readable file or whose face fails is skipped; null only when every spec
        // fails.
        if (path.empty())
            continue;
        Font* font = new Font(path.c_str(), spec.size);
        if (font->HasFace())
            return font;
        delete font;
    }
    return nullptr;
}

std::string Font::DefaultFontPath()
{
    std::string path;
    // A non-empty font-path preference overrides the lookup by family.
    if (GetPrefString("Font path", path) && !path.empty())
        return path;
    return FindFontFile("Gill Sans");
}

void Font::Preload()
{
    if (!m_face)
        return;
    FontLock lock;
    m_face->PrepareGlyphs();
}

void Font::Unload()
{
    if (!m_face)
        return;
    FontLock lock;
    m_face->DeleteTexture();
    delete m_face;
    m_face = nullptr;
}

float Font::LibraryAdvance(const char* text) const
{
    if (!m_face || !text)
        return 0;
    FontLock lock;
    return m_face->Advance(text);
}

// Halved because the face is loaded at double size.
float Font::GetStringWidth(const char* text) const
{
    return 0.5f * LibraryAdvance(text);
}

float Font::LineHeight() const
{
    return m_face ? 0.5f * m_face->LineHeight() : 0.0f;
}

float Font::Descender() const
{
    return m_face ? 0.5f * m_face->Descender() : 0.0f;
}

unsigned Font::AtlasTexture() const
{
    return m_face ? m_face->Texture() : 0;
}

template <class Emit>
int Font::Layout(const char* text, float x, float y, Emit emit) const
{
    if (!m_face || !text)
        return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    // Characters without a glyph at the start are skipped, so the kerning pair begins at the first
    // drawable one.
    while (*p && !m_face->Ready(*p))
        ++p;
    if (!*p)
        return 0;
    // The pen starts on whole pixels so glyphs land on texel-aligned positions.
    float penX = std::floor(x);
    float penY = std::floor(y);
    int current = *p;
    int drawn = 0;
    for (; *p; ++p)
    {
        int c = *p;
        if (!m_face->Ready(c))
            continue;
        int next = p[1];
        // The pair is this character and the raw next byte; the last one pairs with the null.
        float k = m_face->Kerning(current, next);
        current = next;
        const GlyphInfo& g = m_face->Glyph(c);
        // The quad's top-left sits at the glyph's bearing and runs down by h, all halved from the
        // double-size metrics.
        float px = penX + 0.5f * static_cast<float>(g.left);
        float py = penY + 0.5f * static_cast<float>(g.top);
        float w = 0.5f * static_cast<float>(g.width);
        float h = 0.5f * static_cast<float>(g.height);
        emit(static_cast<int>(p - reinterpret_cast<const unsigned char*>(text)), FontVertex{g.u0, g.v0, px, py, 0}, FontVertex{g.u0, g.v1, px, py - h, 0},
             FontVertex{g.u1, g.v1, px + w, py - h, 0}, FontVertex{g.u1, g.v0, px + w, py, 0});
        ++drawn;
        // With advanceX 16 and a kern of -2 the pen moves 7 pixels.
        penX += 0.5f * (g.advanceX + k);
        penY += 0.5f * g.advanceY;
    }
    return drawn;
}

void Font::Draw(const char* text, float x, float y) const
{
    // Before Preload has made the texture nothing is drawn.
    if (!m_face || !m_face->Texture())
        return;
    glBindTexture(GL_TEXTURE_2D, m_face->Texture());
    glEnable(GL_ALPHA_TEST);
    // Fully transparent texels are discarded and the rest blended, so glyph edges stay smooth.
    glAlphaFunc(GL_GREATER, 0);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glBegin(GL_QUADS);
    Layout(text, x, y, [](int, const FontVertex& a, const FontVertex& b, const FontVertex& c, const FontVertex& d) {
        for (const FontVertex* v : {&a, &b, &c, &d})
        {
            glTexCoord2f(v->s, v->t);
            glVertex2f(v->x, v->y);
        }
    });
    glEnd();
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_BLEND);
}

int Font::DrawIntoBuffer(FontVertex* out, const char* text, float x, float y) const
{
    // A character's four vertices go into its own slots (4 per byte).
    return Layout(text, x, y,
                  [out](int byte, const FontVertex& a, const FontVertex& b, const FontVertex& c, const FontVertex& d) {
                      // Slots are indexed by byte offset, so out needs four vertices per byte of
                      // text; skipped bytes leave their slots untouched, and the count of drawn
                      // characters is returned.
                      FontVertex* v = out + 4 * byte;
                      v[0] = a;
                      v[1] = b;
                      v[2] = c;
                      v[3] = d;
                  });
}

std::string GetFontFolder(short domain)
{
    return FontFolderPath(domain);
}
} // namespace VL
