// Pixel formats and pixel converters: the abstract classes and the two
// process-wide hooks through which every unit finds them.
//
// A format is named by a short text that alone defines its layout ("A8R8G8B8",
// "R5G6B5"): the name lists the channels from the most significant bits of
// the pixel value to the least. Each name yields exactly one format object,
// and code compares formats by identity. The registry that makes and keeps
// the formats and the converters between them is the SysPixelFormat unit,
// which fills the hooks at start-up; until then they are nil.
//
// Formats and converters never change after they are made and may be used
// by any thread at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../zuTypes.h"

// Channel codes of the parts of a format. Alpha and grey (letters A and Y)
// are one code.
constexpr uint8_t ChannelX = 0;  // bits that carry nothing
constexpr uint8_t ChannelR = 1;
constexpr uint8_t ChannelG = 2;
constexpr uint8_t ChannelB = 3;
constexpr uint8_t ChannelA = 4;

struct TPixelPart {
    uint8_t Channel = ChannelX;
    int32_t Bits = 0;
    friend bool operator==(const TPixelPart&, const TPixelPart&) = default;
};
// The parts of a pixel, from the lowest bits of its value to the highest.
using TPartList = std::vector<TPixelPart>;

class TPixelFormat : public TCommonObject {
public:
    void Dispose() override;

    // The registry key.
    const std::string& Name() const { return FName; }
    // Some part's bit count is not a multiple of 8.
    bool BitPacked() const { return FBitPacked; }
    // Some part is alpha (or grey).
    bool HasAlpha() const { return FHasAlpha; }
    int32_t BytesPerPixel() const { return FBytesPerPixel; }
    int32_t BitsPerPixel() const { return FBitsPerPixel; }

protected:
    TPixelFormat() = default;

    std::string FName;
    bool FBitPacked = false;
    bool FHasAlpha = false;
    int32_t FBytesPerPixel = 1;
    int32_t FBitsPerPixel = 0;
};

// A format described by its parts. A pixel of a byte-aligned format is read
// as a little-endian number of BytesPerPixel bytes whose lowest bits hold the
// first part; for formats of 8 bits per channel the first part is therefore
// the first byte in memory.
class TCommonPixelFormat : public TPixelFormat {
public:
    // Parses the name (see ParsePixelFormatName) and derives the fields:
    // BitsPerPixel is the sum of the bit counts, BytesPerPixel the bits
    // rounded up to whole bytes (1 for a name without parts).
    explicit TCommonPixelFormat(const std::string& name);

    void Dispose() override;

    const TPartList& Parts() const { return FParts; }

private:
    TPartList FParts;
};

// The parts of a format name, lowest bits first. A letter sets the channel of
// the current part (A, a, Y, y alpha; B, b; G, g; R, r; X, x nothing); a run
// of decimal digits sets the part's bit count and closes the part; a letter
// not followed by digits is overwritten by the next letter; any other
// character is ignored. Bit counts too large for 32 bits count as the
// largest 32-bit value.
TPartList ParsePixelFormatName(const std::string& name);

// Converts runs of pixels from one format to another. Callers choose the
// operation by the destination's bytes per pixel (1 to 4): each takes the
// destination, the source, the index of the first destination pixel, the
// byte offset of the first source pixel and the number of pixels. The
// buffers must hold the pixels addressed; nothing is checked.
class TPixelConverter : public TCommonObject {
public:
    void Dispose() override;

    virtual void Convert8(void* dst, const void* src, int32_t dstIndex, int32_t srcOffset, int32_t count) = 0;
    virtual void Convert16(void* dst, const void* src, int32_t dstIndex, int32_t srcOffset, int32_t count) = 0;
    virtual void Convert24(void* dst, const void* src, int32_t dstIndex, int32_t srcOffset, int32_t count) = 0;
    virtual void Convert32(void* dst, const void* src, int32_t dstIndex, int32_t srcOffset, int32_t count) = 0;
};

// A converter defined by one run operation: ConvertN calls ConvertRun with
// dst + dstIndex x N, src + srcOffset and the count.
class TConvertOperator : public TPixelConverter {
public:
    void Dispose() override;

    void Convert8(void* dst, const void* src, int32_t dstIndex, int32_t srcOffset, int32_t count) override;
    void Convert16(void* dst, const void* src, int32_t dstIndex, int32_t srcOffset, int32_t count) override;
    void Convert24(void* dst, const void* src, int32_t dstIndex, int32_t srcOffset, int32_t count) override;
    void Convert32(void* dst, const void* src, int32_t dstIndex, int32_t srcOffset, int32_t count) override;

    // Converts count consecutive pixels; nothing for a count of 0 or less.
    virtual void ConvertRun(uint8_t* dst, const uint8_t* src, int32_t count) = 0;
};

// Converts count pixels from src to dst through any converter (its Convert8
// at pixel index 0, which is the converter's plain run).
void ConvertPixels(TPixelConverter* converter, void* dst, const void* src, int32_t count);

// The one format of that exact name (case-sensitive), made and registered on
// the first request. Never fails, never nil.
using TFindPixelFormatProc = TCommonPixelFormat* (*)(const std::string& name);
// The cached converter from source to destination (destination first), made
// on the first request.
using TGetPixelConverterProc = TPixelConverter* (*)(TCommonPixelFormat* destination, TCommonPixelFormat* source);

extern TFindPixelFormatProc FindPixelFormat;
extern TGetPixelConverterProc GetPixelConverter;
