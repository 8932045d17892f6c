// The registry of pixel formats and converters, and the converters
// themselves.
//
// The registry is one hash list (251 buckets) that owns every format and
// every converter: a format under its name, a converter under
// ConverterKey (destination, source). It is made once, on the unit's
// start-up or on the first request if that comes earlier, together with the
// nine standard formats (the globals below) and the converters registered
// for their common pairs; the unit's start-up then fills the hooks
// FindPixelFormat and GetPixelConverter. Nothing is removed until the unit
// ends, which frees every format and converter.
//
// Threads: the picture-decoding and drawing threads ask for formats and
// converters at the same time; one lock guards the registry, so each name
// and each pair yields one object however many threads ask at once. Formats
// and converters are immutable and are used without a lock. RegisterConverter
// frees the converter it replaces: call it only while no other thread
// converts with that pair (at start-up).
//
// A converter that cannot handle a layout (see TBitConvertor) fails the
// check "Assertion failure" when it is requested; no converter ever reads or
// writes more than the pixels it is given.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kivPixelFormat.h"

// The standard formats, made at start-up in this order; nil before.
extern TCommonPixelFormat* PixelFormatY8;        // one grey byte
extern TCommonPixelFormat* PixelFormatA8;        // one alpha byte
extern TCommonPixelFormat* PixelFormatR8G8B8;    // bytes blue, green, red
extern TCommonPixelFormat* PixelFormatA8R8G8B8;  // bytes blue, green, red, alpha
extern TCommonPixelFormat* PixelFormatB8G8R8;    // bytes red, green, blue
extern TCommonPixelFormat* PixelFormatA8B8G8R8;  // bytes red, green, blue, alpha
extern TCommonPixelFormat* PixelFormatR5G6B5;    // blue bits 0-4, green 5-10, red 11-15
extern TCommonPixelFormat* PixelFormatX1R5G5B5;  // blue bits 0-4, green 5-9, red 10-14
extern TCommonPixelFormat* PixelFormatX8B8G8R8;  // bytes red, green, blue, unused

// The source name, "->", the destination name.
std::string ConverterKey(const TCommonPixelFormat* destination, const TCommonPixelFormat* source);

// Stores the converter for the pair; the registry owns it from now on. A
// converter stored before for the pair is freed first (unless it is the same
// object). A nil argument fails the check "Assertion failure".
void RegisterConverter(TCommonPixelFormat* destination, TCommonPixelFormat* source, TPixelConverter* converter);

// ---- converters ----------------------------------------------------------------------

// A format to itself: copies count x bytes per pixel bytes.
class TDirectConvertor : public TConvertOperator {
public:
    explicit TDirectConvertor(int32_t bytesPerPixel) : FBytesPerPixel(bytesPerPixel) {}
    void Dispose() override;
    void ConvertRun(uint8_t* dst, const uint8_t* src, int32_t count) override;

private:
    int32_t FBytesPerPixel;
};

// The byte mapping between two formats whose parts are all 8 bits: for each
// destination byte either the source byte of the same channel or the
// channel's constant (255 for alpha, 0 otherwise).
struct TConvertByte {
    std::vector<std::pair<int32_t, int32_t>> Moves;     // (source index, destination index)
    std::vector<std::pair<int32_t, uint8_t>> Constants;  // (destination index, byte)
    int32_t SrcBytes = 0;
    int32_t DstBytes = 0;
};
TConvertByte InitByteConversion(const TCommonPixelFormat* source, const TCommonPixelFormat* destination);
void ConvertBytes(const TConvertByte& conversion, uint8_t* dst, const uint8_t* src, int32_t count);

class TByteConvertor : public TConvertOperator {
public:
    TByteConvertor(const TCommonPixelFormat* source, const TCommonPixelFormat* destination);
    void Dispose() override;
    void ConvertRun(uint8_t* dst, const uint8_t* src, int32_t count) override;
    const TConvertByte& Conversion() const { return FConversion; }

private:
    TConvertByte FConversion;
};

// A layout as the bit converter walks it.
struct TConvertFormat {
    TPartList Parts;
    int32_t Count = 0;
};

// Any two layouts, channel by channel through lookup tables: a channel of s
// source bits and d destination bits maps e to e (d = s), e shr (s - d)
// (d < s), or e shl (d - s) with the new low bits set (d > s); a channel one
// side lacks becomes its constant: 0 for a colour, for alpha 255 cut to d
// bits (all d bits set when d is above 8).
// Pixels are little-endian values of the formats' bytes per pixel. When a
// format repeats a channel, its highest part sets the channel's bit count.
// Limits: at most 8 bytes per pixel on each side, and for a channel both
// sides carry at most 16 source and 32 destination bits; beyond them the
// constructor fails the check "Assertion failure".
class TBitConvertor : public TConvertOperator {
public:
    TBitConvertor(const TCommonPixelFormat* source, const TCommonPixelFormat* destination);
    void Dispose() override;
    void ConvertRun(uint8_t* dst, const uint8_t* src, int32_t count) override;

private:
    // Appends the table for s source and d destination bits; its start.
    int32_t AppendBitTable(int32_t s, int32_t d);
    uint64_t ChannelOutput(uint8_t channel, const uint64_t* values) const;

    TConvertFormat FSource;
    TConvertFormat FDest;
    int32_t FSrcBytes = 0;
    int32_t FDstBytes = 0;
    // Per channel code 1-4: the start of its table in FTable, or -1 and the
    // constant in FConstant.
    int32_t FTableStart[5] = {-1, -1, -1, -1, -1};
    uint32_t FConstant[5] = {};
    // The source bit count the channel's table is indexed with.
    int32_t FIndexBits[5] = {};
    int32_t FTableUsed = 0;
    std::vector<uint32_t> FTable;
};

// One grey or alpha byte to three equal colour bytes.
class TAYtoRGBConvertor : public TConvertOperator {
public:
    void Dispose() override;
    void ConvertRun(uint8_t* dst, const uint8_t* src, int32_t count) override;
};

// Three bytes per pixel to the same three and a fourth byte 255.
class TRGBToRGBA : public TConvertOperator {
public:
    void Dispose() override;
    void ConvertRun(uint8_t* dst, const uint8_t* src, int32_t count) override;
};

// The first three of every four bytes.
class TRGBAToRGB : public TConvertOperator {
public:
    void Dispose() override;
    void ConvertRun(uint8_t* dst, const uint8_t* src, int32_t count) override;
};

// A 5-6-5 value to the bytes blue, green, red, the low bits left 0.
class TR5G6B5ToBGR8 : public TConvertOperator {
public:
    void Dispose() override;
    void ConvertRun(uint8_t* dst, const uint8_t* src, int32_t count) override;
};

// A 1-5-5-5 value to the bytes blue, green, red, the low bits left 0.
class TX1R5G5B5ToBGR8 : public TConvertOperator {
public:
    void Dispose() override;
    void ConvertRun(uint8_t* dst, const uint8_t* src, int32_t count) override;
};
