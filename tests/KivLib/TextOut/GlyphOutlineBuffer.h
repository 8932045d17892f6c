// Builds native glyph outline buffers by hand (polygon headers and curve
// records, little-endian, points in 16.16 fixed point), for the tests and
// the fuzz target's seeds.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace glyphbuffer {

inline int32_t Fixed(double v)
{
    return static_cast<int32_t>(v * 65536);
}

class TOutlineBuffer {
public:
    // Starts a polygon; its size is filled in when the next one starts or
    // Bytes is asked. A type other than 24 makes a bad polygon.
    TOutlineBuffer& Polygon(double x, double y, uint32_t type = 24)
    {
        Finish();
        FStart = FBytes.size();
        Put32(0);
        Put32(type);
        Put32(uint32_t(Fixed(x)));
        Put32(uint32_t(Fixed(y)));
        return *this;
    }
    TOutlineBuffer& Curve(uint16_t type, const std::vector<std::pair<double, double>>& points)
    {
        Put16(type);
        Put16(uint16_t(points.size()));
        for (const auto& [x, y] : points) {
            Put32(uint32_t(Fixed(x)));
            Put32(uint32_t(Fixed(y)));
        }
        return *this;
    }
    std::vector<uint8_t> Bytes()
    {
        Finish();
        return FBytes;
    }

private:
    void Finish()
    {
        if (FStart == NoPolygon)
            return;
        const uint32_t size = uint32_t(FBytes.size() - FStart);
        std::memcpy(FBytes.data() + FStart, &size, 4);
        FStart = NoPolygon;
    }
    void Put32(uint32_t v)
    {
        const size_t at = FBytes.size();
        FBytes.resize(at + 4);
        std::memcpy(FBytes.data() + at, &v, 4);
    }
    void Put16(uint16_t v)
    {
        const size_t at = FBytes.size();
        FBytes.resize(at + 2);
        std::memcpy(FBytes.data() + at, &v, 2);
    }
    static constexpr size_t NoPolygon = size_t(-1);
    std::vector<uint8_t> FBytes;
    size_t FStart = NoPolygon;
};

}  // namespace glyphbuffer
