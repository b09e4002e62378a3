// Vectors, colours and boxes of the GUI toolkit, and the few platform shapes
// its interfaces are written with (points, window rectangles, tracking
// regions).
#pragma once

#include <atomic>
#include <cmath>

// A point in window pixels (floating point).
struct CGPoint
{
    double x;
    double y;
};

// A window rectangle in 16-bit pixel coordinates, origin top-left.
struct Rect
{
    short top;
    short left;
    short bottom;
    short right;
};

namespace VL
{
class UIElement;

struct Vec3
{
    float x = 0, y = 0, z = 0;
    Vec3() = default;
    Vec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    // Divides by the length; never called with the zero vector.
    void Normalise()
    {
        float length = std::sqrt(x * x + y * y + z * z);
        x /= length;
        y /= length;
        z /= length;
    }
};

// An RGBA colour.
struct Vec4
{
    float x = 0, y = 0, z = 0, w = 0;
    Vec4() = default;
    Vec4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
};

// An axis-aligned box; the default box is empty.
struct Bounds
{
    float minX = 1.0e10f, minY = 1.0e10f, minZ = 1.0e10f;
    float maxX = -1.0e10f, maxY = -1.0e10f, maxZ = -1.0e10f;

    Bounds() = default;
    Bounds(float x0, float y0, float z0, float x1, float y1, float z1)
        : minX(x0), minY(y0), minZ(z0), maxX(x1), maxY(y1), maxZ(z1)
    {
    }
    // Grows this box to hold other (an empty other changes nothing).
    void Expand(const Bounds& other)
    {
        if (other.minX < minX) minX = other.minX;
        if (other.minY < minY) minY = other.minY;
        if (other.minZ < minZ) minZ = other.minZ;
        if (other.maxX > maxX) maxX = other.maxX;
        if (other.maxY > maxY) maxY = other.maxY;
        if (other.maxZ > maxZ) maxZ = other.maxZ;
    }
    bool operator==(const Bounds& o) const
    {
        return minX == o.minX && minY == o.minY && minZ == o.minZ && maxX == o.maxX && maxY == o.maxY &&
               maxZ == o.maxZ;
    }
};

// A mouse-tracking region: a window rectangle whose owner is told when the
// pointer enters and leaves it, while the region is enabled.
struct MouseTrackingRegion
{
    Rect rect;
    int id;
    UIElement* owner;
    std::atomic<bool> enabled{true};
    bool inside = false; // GUI thread only
};
typedef MouseTrackingRegion* MouseTrackingRef;

inline void SetMouseTrackingRegionEnabled(MouseTrackingRef region, bool enabled)
{
    region->enabled.store(enabled, std::memory_order_relaxed);
}
} // namespace VL
