// PNG images as 8-bit RGBA pixels (libpng), and PNG files written from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct RgbaImage
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels; // width * height * 4 bytes, rows top first
};

// Decodes a PNG held in memory. False, with the reason in *error, for data
// that is not a whole PNG image.
bool DecodePng(const void* data, size_t size, RgbaImage& image, std::string* error);
// Writes image to path as an RGBA PNG; false when it cannot.
bool WritePng(const std::string& path, const RgbaImage& image);
