/*
 * Decodes PNG bytes into tightly packed 8-bit RGBA rows, and writes such pixels back out, through
 * libpng's simplified png_image interface. Each function zeroes a png_image, sets its version and
 * frees it on every path out.
 */
#include "platform/PngImage.h"

#include <png.h>

#include <cstdio>
#include <cstring>

bool DecodePng(const void* data, size_t size, RgbaImage& image, std::string* error)
{
    png_image png;
    memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    // Null or empty input takes the same path as unreadable data; png.message is still empty then,
    // so the fixed text is reported.
    if (!data || !size || !png_image_begin_read_from_memory(&png, data, size))
    {
        if (error)
            *error = png.message[0] ? png.message : "not a PNG image";
        png_image_free(&png);
        return false;
    }
    png.format = PNG_FORMAT_RGBA;
    // PNG_IMAGE_SIZE uses the format just set, so the buffer is width × height × 4 bytes; the row
    // stride of 0 below means rows packed without padding.
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr))
    {
        if (error)
            *error = png.message[0] ? png.message : "damaged PNG image";
        png_image_free(&png);
        return false;
    }
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    // The image changes only on success, and swap hands over the buffer without copying it.
    image.pixels.swap(pixels);
    png_image_free(&png);
    return true;
}

bool WritePng(const std::string& path, const RgbaImage& image)
{
    // A 2×3 image needs at least 24 bytes; extra bytes are ignored.
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() < static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4)
        return false;
    png_image png;
    memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGBA;
    bool ok = png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr) != 0;
    png_image_free(&png);
    return ok;
}
