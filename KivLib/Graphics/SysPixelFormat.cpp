/*
 * Converts runs of pixels between channel layouts and keeps the shared registry of pixel formats
 * and converters. Lookups arrive through the hooks FindPixelFormat and GetPixelConverter, which
 * take RegistryLock, build the standard entries if need be and make whatever is not there yet. A
 * converter registered for a pair is found before MakeConverter is tried, so the special ones win
 * over the general byte and bit converters. Those two prepare their moves or tables in the
 * constructor, and ConvertRun then only reads them. RegistryLock is not recursive: functions
 * ending in Locked expect the caller to hold it and must not call the functions that take it.
 */
#include "SysPixelFormat.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "../kivHashLists.h"
#include "../zuExceptions.h"
#include "../zuUnits.h"

// These pointers are filled by EnsureRegistryLocked, so they are nil until the registry is first
// used and again after FinishSysPixelFormat. The objects sit in the registry; nothing is to be
// freed through these names.
TCommonPixelFormat* PixelFormatY8 = nullptr;
TCommonPixelFormat* PixelFormatA8 = nullptr;
TCommonPixelFormat* PixelFormatR8G8B8 = nullptr;
TCommonPixelFormat* PixelFormatA8R8G8B8 = nullptr;
TCommonPixelFormat* PixelFormatB8G8R8 = nullptr;
TCommonPixelFormat* PixelFormatA8B8G8R8 = nullptr;
TCommonPixelFormat* PixelFormatR5G6B5 = nullptr;
TCommonPixelFormat* PixelFormatX1R5G5B5 = nullptr;
TCommonPixelFormat* PixelFormatX8B8G8R8 = nullptr;

namespace {

constexpr int32_t RegistryBuckets = 251;
constexpr const char* KeySeparator = "->";

// The value of a channel a format lacks, before it is cut to the bits.
uint32_t ChannelDefault(uint8_t channel)
{
    return channel == ChannelA ? 255 : 0;
}

// ---- converters ----------------------------------------------------------------------

uint64_t ReadPixel(const uint8_t* p, int32_t bytes)
{
    uint64_t v = 0;
    // Goes from the last byte down so that the first byte ends up lowest: the bytes 34 12 (hex)
    // give 0x1234. This does not depend on the byte order of the machine.
    for (int32_t i = bytes; i-- > 0;)
        v = (v << 8) | p[i];
    return v;
}

// The inverse of ReadPixel, lowest byte first; bits of v above the given byte count are dropped.
void WritePixel(uint8_t* p, int32_t bytes, uint64_t v)
{
    for (int32_t i = 0; i < bytes; ++i, v >>= 8)
        p[i] = static_cast<uint8_t>(v);
}

uint64_t LowMask(int32_t bits)
{
    // Shifting a 64-bit value by 64 is undefined in C++, hence the separate case. LowMask(5) is
    // 31.
    return bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
}

bool AllPartsAreBytes(const TCommonPixelFormat* format)
{
    for (const TPixelPart& p : format->Parts())
        if (p.Bits != 8)
            return false;
    return true;
}

// The bit count of the channel's highest part; 0 when the format lacks it.
int32_t ChannelBits(const TPartList& parts, uint8_t channel)
{
    int32_t bits = 0;
    // Parts are listed from the lowest bits up, so the last match is the highest.
    // TBitConvertor::ConvertRun also lets the last part of a channel win, which keeps the table
    // width in step with the value looked up.
    for (const TPixelPart& p : parts)
        if (p.Channel == channel)
            bits = p.Bits;
    return bits;
}

// ---- the registry --------------------------------------------------------------------

// One converter in the registry, with the pair it was made for: a key may
// be shared by different pairs when a format name contains "->", and by a
// format of that name.
class TConverterEntry : public TCommonObject {
public:
    TConverterEntry(TCommonPixelFormat* destination, TCommonPixelFormat* source, TPixelConverter* converter)
        : Destination(destination), Source(source), Converter(converter)
    {
    }
    void Dispose() override
    {
        // The entry owns its converter but not the two formats, which are registered under keys of
        // their own.
        FreeAndNil(Converter);
        TCommonObject::Dispose();
    }
    TCommonPixelFormat* Destination;
    TCommonPixelFormat* Source;
    TPixelConverter* Converter;
};

// Guards Registry (the hash list and its lookup cache) and its creation:
// formats and converters are made and found under it, by any thread.
std::mutex RegistryLock;
// Holds two kinds of object in one key space: formats under their names and converter entries
// under "source->destination". Code that walks a key must therefore test the type of what it
// finds.
THashList* Registry = nullptr;

std::u16string RegistryKey(const std::string& text)
{
    std::u16string key;
    key.reserve(text.size());
    // The loop variable is unsigned so that a byte above 127 is not sign-extended: E9 (hex)
    // becomes 00E9, not FFE9.
    for (unsigned char c : text)
        key.push_back(c);
    return key;
}

TCommonPixelFormat* FindFormatLocked(const std::string& name);

TConverterEntry* FindEntryLocked(TKeyItem* key, const TCommonPixelFormat* destination,
                                 const TCommonPixelFormat* source)
{
    for (int32_t i = 0; i < key->Count(); ++i) {
        auto* entry = dynamic_cast<TConverterEntry*>(key->Get(i));
        // Compares the format objects, not their names; this works because FindFormatLocked hands
        // out one object per name.
        if (entry && entry->Destination == destination && entry->Source == source)
            return entry;
    }
    return nullptr;
}

// Takes the converter over. A different converter already held for the pair is freed and replaced
// within its entry, so a pair never gets two entries; registering the same object again must not
// free it, hence the comparison.
void RegisterConverterLocked(TCommonPixelFormat* destination, TCommonPixelFormat* source,
                             TPixelConverter* converter)
{
    TKeyItem* key = Registry->GetOrAdd(RegistryKey(ConverterKey(destination, source)));
    if (TConverterEntry* entry = FindEntryLocked(key, destination, source)) {
        if (entry->Converter != converter) {
            FreeAndNil(entry->Converter);
            entry->Converter = converter;
        }
        return;
    }
    key->Add(New<TConverterEntry>(destination, source, converter));
}

// Picks the cheapest general converter that can handle the pair. Mind the argument order: this
// function takes the destination first, the converters' constructors take the source first.
TPixelConverter* MakeConverter(TCommonPixelFormat* destination, TCommonPixelFormat* source)
{
    if (destination == source)
        return New<TDirectConvertor>(destination->BytesPerPixel());
    // Byte-aligned layouts whose parts are not all single bytes (16-bit or
    // empty parts) go through the bit converter too: the byte mapping steps
    // one byte per part.
    if (destination->BitPacked() || source->BitPacked() || !AllPartsAreBytes(destination) ||
        !AllPartsAreBytes(source))
        return New<TBitConvertor>(source, destination);
    return New<TByteConvertor>(source, destination);
}

struct TStandardFormat {
    const char* Name;
    TCommonPixelFormat** Global;
};

// In the order they are made.
const TStandardFormat StandardFormats[] = {
    {"Y8", &PixelFormatY8},
    {"A8", &PixelFormatA8},
    {"R8G8B8", &PixelFormatR8G8B8},
    {"A8R8G8B8", &PixelFormatA8R8G8B8},
    {"B8G8R8", &PixelFormatB8G8R8},
    {"A8B8G8R8", &PixelFormatA8B8G8R8},
    {"R5G6B5", &PixelFormatR5G6B5},
    {"X1R5G5B5", &PixelFormatX1R5G5B5},
    {"X8B8G8R8", &PixelFormatX8B8G8R8},
};

// Needs the format globals to be set already. TRGBToRGBA and TRGBAToRGB keep the colour bytes in
// their places, so they are registered only between formats of the same colour order; a change of
// order, such as B8G8R8 to R8G8B8, is left to MakeConverter.
void RegisterStandardConverters()
{
    for (TCommonPixelFormat* grey : {PixelFormatA8, PixelFormatY8})
        for (TCommonPixelFormat* rgb : {PixelFormatB8G8R8, PixelFormatR8G8B8})
            RegisterConverterLocked(rgb, grey, New<TAYtoRGBConvertor>());
    RegisterConverterLocked(PixelFormatA8B8G8R8, PixelFormatB8G8R8, New<TRGBToRGBA>());
    RegisterConverterLocked(PixelFormatA8R8G8B8, PixelFormatR8G8B8, New<TRGBToRGBA>());
    RegisterConverterLocked(PixelFormatB8G8R8, PixelFormatA8B8G8R8, New<TRGBAToRGB>());
    RegisterConverterLocked(PixelFormatR8G8B8, PixelFormatA8R8G8B8, New<TRGBAToRGB>());
    RegisterConverterLocked(PixelFormatR8G8B8, PixelFormatR5G6B5, New<TR5G6B5ToBGR8>());
    RegisterConverterLocked(PixelFormatR8G8B8, PixelFormatX1R5G5B5, New<TX1R5G5B5ToBGR8>());
}

// Makes the registry with the standard formats and converters unless it
// exists. Caller holds RegistryLock.
void EnsureRegistryLocked()
{
    if (Registry)
        return;
    // Registry must be assigned before the loop, since FindFormatLocked uses it, and the loop must
    // finish before the converters are registered, since they are keyed by the formats it stores.
    Registry = New<THashList>(RegistryBuckets);
    for (const TStandardFormat& f : StandardFormats)
        *f.Global = FindFormatLocked(f.Name);
    RegisterStandardConverters();
}

TCommonPixelFormat* FindFormatLocked(const std::string& name)
{
    TKeyItem* key = Registry->GetOrAdd(RegistryKey(name));
    // The key can also hold a converter entry when a format's name contains "->"; the cast passes
    // over those.
    for (int32_t i = 0; i < key->Count(); ++i)
        if (auto* format = dynamic_cast<TCommonPixelFormat*>(key->Get(i)))
            return format;
    auto* format = New<TCommonPixelFormat>(name);
    key->Add(format);
    return format;
}

TCommonPixelFormat* RegistryFindPixelFormat(const std::string& name)
{
    std::lock_guard<std::mutex> lock(RegistryLock);
    EnsureRegistryLocked();
    return FindFormatLocked(name);
}

TPixelConverter* RegistryGetPixelConverter(TCommonPixelFormat* destination, TCommonPixelFormat* source)
{
    KivAssert(destination && source);
    std::lock_guard<std::mutex> lock(RegistryLock);
    EnsureRegistryLocked();
    TKeyItem* key = Registry->GetOrAdd(RegistryKey(ConverterKey(destination, source)));
    // The pair is built at most once while the registry lives: later calls return the same
    // converter, which remains the property of its entry. The lock covers this lookup, not the
    // conversions done with the result.
    if (TConverterEntry* entry = FindEntryLocked(key, destination, source))
        return entry->Converter;
    TPixelConverter* converter = MakeConverter(destination, source);
    key->Add(New<TConverterEntry>(destination, source, converter));
    return converter;
}

void InitSysPixelFormat()
{
    {
        // The inner block releases the lock before the hooks are set, so whoever calls through a
        // hook finds the standard formats and converters in place.
        std::lock_guard<std::mutex> lock(RegistryLock);
        EnsureRegistryLocked();
    }
    FindPixelFormat = RegistryFindPixelFormat;
    GetPixelConverter = RegistryGetPixelConverter;
}

void FinishSysPixelFormat()
{
    // The hooks go first so that no new lookup starts through them, then the globals, and the
    // registry with the objects they pointed to last.
    FindPixelFormat = nullptr;
    GetPixelConverter = nullptr;
    std::lock_guard<std::mutex> lock(RegistryLock);
    for (const TStandardFormat& f : StandardFormats)
        *f.Global = nullptr;
    if (Registry) {
        Registry->ClearKeys(true);
        FreeAndNil(Registry);
    }
}

TUnitRegistration Unit(TUnitOrder::SysPixelFormat, "SysPixelFormat", InitSysPixelFormat, FinishSysPixelFormat);

}  // namespace

std::string ConverterKey(const TCommonPixelFormat* destination, const TCommonPixelFormat* source)
{
    // The source comes first in the key although it is the second parameter: destination A8R8G8B8
    // and source R8G8B8 give "R8G8B8->A8R8G8B8".
    return source->Name() + KeySeparator + destination->Name();
}

void RegisterConverter(TCommonPixelFormat* destination, TCommonPixelFormat* source, TPixelConverter* converter)
{
    KivAssert(destination && source && converter);
    std::lock_guard<std::mutex> lock(RegistryLock);
    EnsureRegistryLocked();
    RegisterConverterLocked(destination, source, converter);
}

// ---- TDirectConvertor ------------------------------------------------------------------

void TDirectConvertor::Dispose()
{
    TConvertOperator::Dispose();
}

void TDirectConvertor::ConvertRun(uint8_t* dst, const uint8_t* src, int32_t count)
{
    // memmove allows the two runs to overlap. The factors are widened before multiplying so that a
    // long run does not overflow 32 bits; a count of zero or less does nothing.
    if (count > 0)
        std::memmove(dst, src, static_cast<size_t>(count) * static_cast<size_t>(FBytesPerPixel));
}

// ---- TByteConvertor --------------------------------------------------------------------

TConvertByte InitByteConversion(const TCommonPixelFormat* source, const TCommonPixelFormat* destination)
{
    TConvertByte c;
    const TPartList& src = source->Parts();
    const TPartList& dst = destination->Parts();
    c.SrcBytes = static_cast<int32_t>(src.size());
    c.DstBytes = static_cast<int32_t>(dst.size());
    // A part's index serves as its byte offset, which holds only when every part is 8 bits wide;
    // MakeConverter sees to that. With source parts B, G, R and destination parts B, G, R, A, the
    // moves are 0 to 0, 1 to 1 and 2 to 2, and byte 3 becomes the constant 255. An X part is
    // filled with 0 even if the source has one.
    for (int32_t i = 0; i < c.DstBytes; ++i) {
        uint8_t channel = dst[i].Channel;
        int32_t from = -1;
        if (channel != ChannelX)
            for (int32_t j = 0; j < c.SrcBytes && from < 0; ++j)
                if (src[j].Channel == channel)
                    from = j;
        if (from >= 0)
            c.Moves.push_back({from, i});
        else
            c.Constants.push_back({i, static_cast<uint8_t>(ChannelDefault(channel))});
    }
    return c;
}

void ConvertBytes(const TConvertByte& conversion, uint8_t* dst, const uint8_t* src, int32_t count)
{
    for (int32_t n = 0; n < count; ++n) {
        // Source and destination must not overlap when channels change places: swapping bytes 0
        // and 2 in place would overwrite byte 0 before it is read.
        for (const auto& [from, to] : conversion.Moves)
            dst[to] = src[from];
        for (const auto& [to, value] : conversion.Constants)
            dst[to] = value;
        src += conversion.SrcBytes;
        dst += conversion.DstBytes;
    }
}

TByteConvertor::TByteConvertor(const TCommonPixelFormat* source, const TCommonPixelFormat* destination)
    : FConversion(InitByteConversion(source, destination))
{
}

void TByteConvertor::Dispose()
{
    FConversion = {};
    TConvertOperator::Dispose();
}

void TByteConvertor::ConvertRun(uint8_t* dst, const uint8_t* src, int32_t count)
{
    ConvertBytes(FConversion, dst, src, count);
}

// ---- TBitConvertor ---------------------------------------------------------------------

namespace {
constexpr int32_t BitTableInitialSize = 256;
// A pixel is handled as one 64-bit number, hence 8 bytes at most. A table has one entry for each
// source value, so 16 source bits already mean 65536 entries.
constexpr int32_t MaxBitPixelBytes = 8;
constexpr int32_t MaxTableSourceBits = 16;
constexpr int32_t MaxTableDestBits = 32;
}  // namespace

TBitConvertor::TBitConvertor(const TCommonPixelFormat* source, const TCommonPixelFormat* destination)
{
    FSource = {source->Parts(), static_cast<int32_t>(source->Parts().size())};
    FDest = {destination->Parts(), static_cast<int32_t>(destination->Parts().size())};
    FSrcBytes = source->BytesPerPixel();
    FDstBytes = destination->BytesPerPixel();
    KivAssert(FSrcBytes <= MaxBitPixelBytes && FDstBytes <= MaxBitPixelBytes);
    // Channels with the same pair of widths share a table. From 5-6-5 to 8-8-8 bits, red and blue
    // use one of 32 entries and green has its own of 64.
    std::map<std::pair<int32_t, int32_t>, int32_t> shared;
    for (uint8_t channel = ChannelR; channel <= ChannelA; ++channel) {
        int32_t s = ChannelBits(FSource.Parts, channel);
        int32_t d = ChannelBits(FDest.Parts, channel);
        if (s == 0 || d == 0) {
            // A start of -1 tells ChannelOutput to use the constant. A missing alpha has all its
            // bits set at the destination's width: for 4 bits, 255 >> 4 is 15.
            FTableStart[channel] = -1;
            // Wider than a byte, a missing alpha is all ones (opaque).
            if (d > 8)
                FConstant[channel] = channel == ChannelA ? static_cast<uint32_t>(LowMask(std::min(d, 32))) : 0;
            else
                FConstant[channel] = ChannelDefault(channel) >> (8 - d);
            continue;
        }
        KivAssert(s <= MaxTableSourceBits && d <= MaxTableDestBits);
        auto [it, added] = shared.try_emplace({s, d}, 0);
        if (added)
            it->second = AppendBitTable(s, d);
        FTableStart[channel] = it->second;
        FIndexBits[channel] = s;
    }
}

int32_t TBitConvertor::AppendBitTable(int32_t s, int32_t d)
{
    const int32_t size = 1 << s;
    if (FTable.empty())
        FTable.resize(BitTableInitialSize);
    // Doubles until the new table fits behind those in use. Tables are referred to by offset, not
    // by address, because resizing can move the storage.
    while (static_cast<int32_t>(FTable.size()) - FTableUsed < size)
        FTable.resize(FTable.size() * 2);
    const int32_t start = FTableUsed;
    for (int32_t e = 0; e < size; ++e) {
        uint64_t v;
        if (d == s)
            v = uint64_t(e);
        else if (d < s)
            v = uint64_t(e) >> (s - d);
        else
            v = e == 0 ? 0 : (uint64_t(e) << (d - s)) | LowMask(d - s);
        FTable[start + e] = static_cast<uint32_t>(v);
    }
    FTableUsed += size;
    return start;
}

void TBitConvertor::Dispose()
{
    FTable.clear();
    TConvertOperator::Dispose();
}

uint64_t TBitConvertor::ChannelOutput(uint8_t channel, const uint64_t* values) const
{
    if (channel == ChannelX)
        return 0;
    if (FTableStart[channel] < 0)
        return FConstant[channel];
    return FTable[FTableStart[channel] + (values[channel] & LowMask(FIndexBits[channel]))];
}

void TBitConvertor::ConvertRun(uint8_t* dst, const uint8_t* src, int32_t count)
{
    for (int32_t n = 0; n < count; ++n) {
        const uint64_t in = ReadPixel(src, FSrcBytes);
        uint64_t values[5] = {};
        int32_t shift = 0;
        // Cuts the pixel into parts from bit 0 upwards. With parts B5, G6, R5, the value 0xF800
        // gives blue 0, green 0 and red 31. The loop stops at bit 64 because a shift that wide is
        // undefined.
        for (const TPixelPart& p : FSource.Parts) {
            if (shift >= 64)
                break;
            values[p.Channel] = (in >> shift) & LowMask(p.Bits);
            shift += p.Bits;
        }
        uint64_t out = 0;
        shift = 0;
        for (const TPixelPart& p : FDest.Parts) {
            if (shift >= 64)
                break;
            // The mask keeps a channel's output within its part, so that it cannot spill into the
            // part above.
            out |= (ChannelOutput(p.Channel, values) & LowMask(p.Bits)) << shift;
            shift += p.Bits;
        }
        WritePixel(dst, FDstBytes, out);
        src += FSrcBytes;
        dst += FDstBytes;
    }
}

// ---- the registered converters ---------------------------------------------------------

void TAYtoRGBConvertor::Dispose()
{
    TConvertOperator::Dispose();
}

void TAYtoRGBConvertor::ConvertRun(uint8_t* dst, const uint8_t* src, int32_t count)
{
    for (int32_t n = 0; n < count; ++n, dst += 3) {
        // All three bytes get the same value, which is why one class serves both colour orders.
        uint8_t v = src[n];
        dst[0] = v;
        dst[1] = v;
        dst[2] = v;
    }
}

void TRGBToRGBA::Dispose()
{
    TConvertOperator::Dispose();
}

void TRGBToRGBA::ConvertRun(uint8_t* dst, const uint8_t* src, int32_t count)
{
    // The destination advances faster than the source, so converting in place would overwrite
    // pixels not yet read.
    for (int32_t n = 0; n < count; ++n, src += 3, dst += 4) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = 255;
    }
}

void TRGBAToRGB::Dispose()
{
    TConvertOperator::Dispose();
}

void TRGBAToRGB::ConvertRun(uint8_t* dst, const uint8_t* src, int32_t count)
{
    for (int32_t n = 0; n < count; ++n, src += 4, dst += 3) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
    }
}

void TR5G6B5ToBGR8::Dispose()
{
    TConvertOperator::Dispose();
}

namespace {

// 16-bit values with 5 blue bits at the bottom, then greenBits of green and
// 5 of red, to the bytes blue, green, red with their low bits left 0.
void Convert16ToBGR8(uint8_t* dst, const uint8_t* src, int32_t count, int32_t greenBits)
{
    // Only the green width differs between the two layouts; red starts at bit 5 + greenBits, and
    // with 5 green bits the top bit is ignored. Unlike the tables of TBitConvertor, a full 5-bit
    // value 31 becomes 248 here, not 255, and a full 6-bit green 63 becomes 252.
    const uint32_t greenMask = (1u << greenBits) - 1;
    for (int32_t n = 0; n < count; ++n, src += 2, dst += 3) {
        uint32_t v = src[0] | (uint32_t(src[1]) << 8);
        dst[0] = static_cast<uint8_t>((v & 31) << 3);
        dst[1] = static_cast<uint8_t>(((v >> 5) & greenMask) << (8 - greenBits));
        dst[2] = static_cast<uint8_t>(((v >> (5 + greenBits)) & 31) << 3);
    }
}

}  // namespace

void TR5G6B5ToBGR8::ConvertRun(uint8_t* dst, const uint8_t* src, int32_t count)
{
    Convert16ToBGR8(dst, src, count, 6);
}

void TX1R5G5B5ToBGR8::Dispose()
{
    TConvertOperator::Dispose();
}

void TX1R5G5B5ToBGR8::ConvertRun(uint8_t* dst, const uint8_t* src, int32_t count)
{
    Convert16ToBGR8(dst, src, count, 5);
}
