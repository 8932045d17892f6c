// A scan-line bitmap for the tests of the bitmap operations: each row is an
// allocation of its own of exactly one row, so that the sanitizer reports
// any access past a row's end, and pixels are read and written as colours
// 0xAARRGGBB (a 3-byte pixel reads with alpha 0).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "KivLib/Graphics/SysBitmap.h"
#include "KivLib/Graphics/SysPixelFormat.h"

namespace bitmaptest {

class TRowBitmap {
public:
    // Rows painted from colors, row after row, when given; zero otherwise.
    TRowBitmap(int32_t w, int32_t h, TCommonPixelFormat* format, const std::vector<uint32_t>& colors = {})
    {
        const size_t rowBytes = size_t(w) * size_t(format->BytesPerPixel());
        TScanLines lines;
        for (int32_t y = 0; y < h; ++y) {
            FRows.emplace_back(new uint8_t[rowBytes]());
            lines.push_back(FRows.back().get());
        }
        Bitmap = New<TSysBitmap>(TPoint{w, h}, lines, format);
        for (size_t i = 0; i < colors.size(); ++i)
            Set(int32_t(i % size_t(w)), int32_t(i / size_t(w)), colors[i]);
    }
    ~TRowBitmap() { Free(Bitmap); }
    TRowBitmap(const TRowBitmap&) = delete;
    TRowBitmap& operator=(const TRowBitmap&) = delete;

    TSysBitmap* operator->() const { return Bitmap; }
    operator TSysBitmap*() const { return Bitmap; }

    uint32_t At(int32_t x, int32_t y) const
    {
        uint8_t p[4] = {};
        std::memcpy(p, Bitmap->ScanLine(y) + size_t(x) * Bytes(), Bytes());
        return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    }
    void Set(int32_t x, int32_t y, uint32_t color)
    {
        const uint8_t p[4] = {uint8_t(color), uint8_t(color >> 8), uint8_t(color >> 16), uint8_t(color >> 24)};
        std::memcpy(Bitmap->ScanLine(y) + size_t(x) * Bytes(), p, Bytes());
    }
    // Every pixel, row after row.
    std::vector<uint32_t> Colors() const
    {
        std::vector<uint32_t> all;
        for (int32_t y = 0; y < Bitmap->Height(); ++y)
            for (int32_t x = 0; x < Bitmap->Width(); ++x)
                all.push_back(At(x, y));
        return all;
    }

    TSysBitmap* Bitmap;

private:
    size_t Bytes() const { return size_t(Bitmap->BytesPerPixel()); }
    std::vector<std::unique_ptr<uint8_t[]>> FRows;
};

}  // namespace bitmaptest
