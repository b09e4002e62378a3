/*
 * Turns a named PNG resource into a GL texture, and reads raw resources into memory. A Texture
 * registers with the manager when it is built. Load, on the render task, reads the file (a skin
 * folder's copy first when one was given), decodes it, checks its size and uploads it; Unload
 * deletes the GL name. FileLoader does the reading alone and keeps the bytes.
 */
#include "gui/Texture.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "gui/Manager.h"
#include "platform/PngImage.h"
#include "platform/Resources.h"

namespace VL
{
namespace
{
bool isPowerOfTwo(int v)
{
    // A power of two has exactly one bit set: 64 & 63 is 0, while 100 & 99 is 96; zero and
    // negatives fail.
    return v > 0 && (v & (v - 1)) == 0;
}
} // namespace

Texture::Texture(Manager* manager, const std::string& name, const char* skinDirectory)
    : m_name(name), m_skinDirectory(skinDirectory ? skinDirectory : "")
{
    Construct(manager);
}

void Texture::Construct(Manager* manager)
{
    m_glName = 0;
    m_attempted = false;
    if (manager)
        manager->AddTexture(this);
}

Texture::~Texture() = default;

void Texture::Load()
{
    if (m_attempted)
        return;
    // This is set before any step can fail, so a missing, undecodable or wrongly sized image is
    // never retried, and neither is one removed by Unload.
    m_attempted = true;
    std::string contents;
    if (!LoadResource(m_name.c_str(), contents, m_skinDirectory.empty() ? nullptr : m_skinDirectory.c_str()))
    {
        printf("ERROR: can't find URL for %s\n", m_name.c_str());
        fflush(stdout);
        return;
    }
    RgbaImage image;
    if (!DecodePng(contents.data(), contents.size(), image, nullptr))
        return; // no importer for this file: given up silently
    if (!isPowerOfTwo(image.width) || !isPowerOfTwo(image.height))
    {
        printf("ERROR: texture %s not power of 2 sized\n", m_name.c_str());
        fflush(stdout);
        return;
    }
    glGenTextures(1, &m_glName);
    glBindTexture(GL_TEXTURE_2D, m_glName);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.pixels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // GL_MODULATE multiplies each texel by the current colour, so a glColor call tints the image.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The size is stored only after a successful upload; a failed load keeps 0 by 0.
    m_width = image.width;
    m_height = image.height;
}

void Texture::Unload()
{
    if (m_glName)
        glDeleteTextures(1, &m_glName);
    m_glName = 0;
}

void Texture::Bind() const
{
    glBindTexture(GL_TEXTURE_2D, m_glName);
}

FileLoader::FileLoader(const char* name, const char* skinDirectory)
{
    std::string contents;
    if (!name || !LoadResource(name, contents, skinDirectory))
        return;
    m_size = static_cast<long long>(contents.size());
    // At least one byte is allocated, so an empty resource still gives a non-null Data() with
    // Size() 0; a failed read leaves null and 0.
    m_data = new char[contents.size() ? contents.size() : 1];
    memcpy(m_data, contents.data(), contents.size());
}

FileLoader::~FileLoader()
{
    delete[] m_data;
}
} // namespace VL
