// Helpers of the bitmap tests: pixels that tell their position, reading a
// pixel of any bitmap as a colour, and the text of a failed check.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KivLib/Graphics/SysBitmap.h"
#include "KivLib/Graphics/SysPixelFormat.h"
#include "KivLib/zuExceptions.h"

namespace bitmaptest {

// An opaque colour that encodes a position; its red stays below 0x80.
inline uint32_t PositionColor(int64_t x, int64_t y)
{
    return 0xFF000000u | (uint32_t((x + 3 * y) & 0x7F) << 16) | (uint32_t(x & 0xFF) << 8) | uint32_t(y & 0xFF);
}

// A colour PositionColor never gives.
constexpr uint32_t Marker = 0xFFC0FFEE;

// The pixel as a colour, for bitmaps of 3 bytes (alpha read as 255) or 4.
inline uint32_t ReadColor(const TBitmap* bitmap, int32_t x, int32_t y)
{
    uint8_t b[4] = {0, 0, 0, 255};
    TDynByteArray buffer(size_t(bitmap->PixelFormat()->BytesPerPixel()));
    bitmap->GetPixels(buffer, 0, x, y, 1);
    for (size_t i = 0; i < buffer.size() && i < 4; ++i)
        b[i] = buffer[i];
    return b[0] | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

// Every pixel set to colorAt (x, y), written through a 32-bit scan-line view
// and copied in, so that it works for any bitmap class and format.
inline void Paint(TBitmap* bitmap, const std::function<uint32_t(int32_t, int32_t)>& colorAt)
{
    TSysBitmap* argb = CreateSysBitmap(bitmap->Width(), bitmap->Height(), PixelFormatA8R8G8B8);
    for (int32_t y = 0; y < bitmap->Height(); ++y)
        for (int32_t x = 0; x < bitmap->Width(); ++x) {
            uint32_t c = colorAt(x, y);
            argb->ScanLine32(y)[x] = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)};
        }
    if (auto* sys = dynamic_cast<TSysBitmap*>(bitmap))
        sys->Assign(argb);
    else
        dynamic_cast<TDirectBitmap*>(bitmap)->Assign(argb);
    Free(argb);
}

// The message of the silent exception the call raised; "" when it raised
// none.
inline std::string AbortText(const std::function<void()>& call)
{
    try {
        call();
    } catch (const EAbort& e) {
        return e.Message();
    }
    return "";
}

inline bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A progress callback that records the fractions and stops at one call.
struct TProgressLog {
    std::vector<float> Fractions;
    int StopAt = -1;  // answer false at this call
};

inline bool LogProgress(void* data, float fraction)
{
    auto* log = static_cast<TProgressLog*>(data);
    log->Fractions.push_back(fraction);
    return static_cast<int>(log->Fractions.size()) - 1 != log->StopAt;
}

// One GetPixels call and what it must do: copy that many bytes, or fail the
// check whose text follows the class name.
struct TReadCase {
    size_t BufferBytes;
    int64_t Offset;
    int32_t X, Y, Count;
    int64_t Copied;
    const char* Failure;
};

// Runs the calls on a bitmap of 3 or 4 bytes per pixel painted with
// PositionColor and checks the results and the pixels copied.
template <size_t N>
void CheckReads(const TBitmap* b, const TReadCase (&cases)[N])
{
    const int64_t bpp = b->PixelFormat()->BytesPerPixel();
    for (const TReadCase& c : cases) {
        TDynByteArray buffer(c.BufferBytes, 0xAB);
        int64_t copied = -1;
        std::string failure = AbortText([&] { copied = b->GetPixels(buffer, c.Offset, c.X, c.Y, c.Count); });
        if (c.Failure) {
            EXPECT_TRUE(Contains(failure, "'" + b->ClassName() + c.Failure + "'")) << failure;
            continue;
        }
        EXPECT_EQ(failure, "");
        EXPECT_EQ(copied, c.Copied) << c.Offset << " " << c.X << " " << c.Count;
        for (int64_t i = 0; i < copied / bpp; ++i) {
            uint8_t p[4] = {0, 0, 0, 255};
            std::memcpy(p, &buffer[c.Offset + bpp * i], bpp);
            EXPECT_EQ(p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24), PositionColor(c.X + i, c.Y));
        }
    }
}

}  // namespace bitmaptest
