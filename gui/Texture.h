// An image of the plug-in's resources (or of a skin folder that replaces
// them by name) as a GL texture. Width and height must be powers of two.
#pragma once

#include <string>

namespace VL
{
class Manager;

class Texture
{
public:
    // skinDirectory: a folder whose files replace the built-in resources by
    // name; null or empty for the built-in ones only. The manager owns the
    // texture from now on.
    Texture(Manager* manager, const std::string& name, const char* skinDirectory = nullptr);
    ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // Render task. Loads at most once: a failed or unloaded texture stays
    // unloaded.
    void Load();
    void Unload();
    // Binds the texture (or no texture) to the 2D target.
    void Bind() const;

    bool IsLoaded() const { return m_glName != 0; }
    bool LoadAttempted() const { return m_attempted; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    const std::string& Name() const { return m_name; }

private:
    void Construct(Manager* manager);

    std::string m_name;
    std::string m_skinDirectory;
    unsigned m_glName = 0;
    bool m_attempted = false;
    int m_width = 0;
    int m_height = 0;
};

// A resource read whole into memory (not terminated; pass the size along).
class FileLoader
{
public:
    FileLoader(const char* name, const char* skinDirectory = nullptr);
    ~FileLoader();
    FileLoader(const FileLoader&) = delete;
    FileLoader& operator=(const FileLoader&) = delete;

    const char* Data() const { return m_data; }
    long long Size() const { return m_size; }

private:
    char* m_data = nullptr;
    long long m_size = 0;
};
} // namespace VL
