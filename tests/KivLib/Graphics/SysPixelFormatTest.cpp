#include "KivLib/Graphics/SysPixelFormat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "KivLib/zuExceptions.h"

namespace {

using TBytes = std::vector<uint8_t>;

TCommonPixelFormat* Format(const std::string& name)
{
    return FindPixelFormat(name);
}

// Converts whole pixels between exactly sized buffers, choosing the
// operation by the destination's bytes per pixel as callers do.
TBytes Convert(const std::string& dstName, const std::string& srcName, const TBytes& src)
{
    TCommonPixelFormat* dst = Format(dstName);
    TCommonPixelFormat* source = Format(srcName);
    int32_t count = static_cast<int32_t>(src.size()) / source->BytesPerPixel();
    TBytes out(static_cast<size_t>(count) * dst->BytesPerPixel(), 0xEE);
    TPixelConverter* c = GetPixelConverter(dst, source);
    switch (dst->BytesPerPixel()) {
    case 2: c->Convert16(out.data(), src.data(), 0, 0, count); break;
    case 3: c->Convert24(out.data(), src.data(), 0, 0, count); break;
    case 4: c->Convert32(out.data(), src.data(), 0, 0, count); break;
    default: c->Convert8(out.data(), src.data(), 0, 0, count); break;
    }
    return out;
}

std::string ClassOf(const TCommonObject* o)
{
    return o ? o->ClassName() : "(nil)";
}

}  // namespace

TEST(PixelFormatName, ParsesPartsLowestBitsFirst)
{
    constexpr int32_t big = std::numeric_limits<int32_t>::max();
    struct TCase {
        const char* Name;
        TPartList Parts;
    };
    const TCase cases[] = {
        {"A8R8G8B8", {{ChannelB, 8}, {ChannelG, 8}, {ChannelR, 8}, {ChannelA, 8}}},
        {"R5G6B5", {{ChannelB, 5}, {ChannelG, 6}, {ChannelR, 5}}},
        {"X1R5G5B5", {{ChannelB, 5}, {ChannelG, 5}, {ChannelR, 5}, {ChannelX, 1}}},
        {"Y8", {{ChannelA, 8}}},
        {"y8x8", {{ChannelX, 8}, {ChannelA, 8}}},
        {"", {}},
        {"AR8", {{ChannelR, 8}}},               // a letter without digits is overwritten
        {"A8R", {{ChannelA, 8}}},               // a trailing letter makes no part
        {"8", {{ChannelX, 8}}},                 // digits without a letter: unused bits
        {"R8 - G8", {{ChannelG, 8}, {ChannelR, 8}}},
        {"R8Q8", {{ChannelX, 8}, {ChannelR, 8}}},  // other letters are ignored
        {"A16", {{ChannelA, 16}}},
        {"A99999999999999999999", {{ChannelA, big}}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ParsePixelFormatName(c.Name), c.Parts) << c.Name;
}

TEST(PixelFormatName, DerivedFields)
{
    struct TCase {
        const char* Name;
        int32_t Bytes;
        int32_t Bits;
        bool Alpha;
        bool Packed;
    };
    const TCase cases[] = {
        {"A8R8G8B8", 4, 32, true, false}, {"R8G8B8", 3, 24, false, false}, {"R5G6B5", 2, 16, false, true},
        {"X1R5G5B5", 2, 16, false, true}, {"Y8", 1, 8, true, false},       {"A8", 1, 8, true, false},
        {"X8B8G8R8", 4, 32, false, false}, {"", 1, 0, false, false},       {"A4", 1, 4, true, true},
        {"R5G5B5", 2, 15, false, true},   {"A12", 2, 12, true, true},
    };
    for (const TCase& c : cases) {
        TCommonPixelFormat* f = Format(c.Name);
        ASSERT_NE(f, nullptr) << c.Name;
        EXPECT_EQ(f->Name(), c.Name);
        EXPECT_EQ(f->BytesPerPixel(), c.Bytes) << c.Name;
        EXPECT_EQ(f->BitsPerPixel(), c.Bits) << c.Name;
        EXPECT_EQ(f->HasAlpha(), c.Alpha) << c.Name;
        EXPECT_EQ(f->BitPacked(), c.Packed) << c.Name;
    }
}

TEST(PixelFormatRegistry, OneObjectPerExactName)
{
    struct TStandard {
        const char* Name;
        TCommonPixelFormat* Global;
    };
    const TStandard standard[] = {
        {"Y8", PixelFormatY8},         {"A8", PixelFormatA8},           {"R8G8B8", PixelFormatR8G8B8},
        {"A8R8G8B8", PixelFormatA8R8G8B8}, {"B8G8R8", PixelFormatB8G8R8}, {"A8B8G8R8", PixelFormatA8B8G8R8},
        {"R5G6B5", PixelFormatR5G6B5}, {"X1R5G5B5", PixelFormatX1R5G5B5}, {"X8B8G8R8", PixelFormatX8B8G8R8},
    };
    for (const TStandard& s : standard) {
        ASSERT_NE(s.Global, nullptr) << s.Name;
        EXPECT_EQ(Format(s.Name), s.Global) << s.Name;
    }
    TCommonPixelFormat* lower = Format("a8r8g8b8");
    EXPECT_NE(lower, PixelFormatA8R8G8B8);
    EXPECT_EQ(lower, Format("a8r8g8b8"));
    EXPECT_EQ(lower->Parts(), PixelFormatA8R8G8B8->Parts());
}

// Names that are no format at all still give one lasting object each, also
// names that look like converter keys.
TEST(PixelFormatRegistry, AnyNameGivesAFormat)
{
    const std::string names[] = {"->", "R8G8B8->A8R8G8B8", "\xFF\x01\x7F", std::string(5000, 'R'),
                                 std::string("A8\0R8", 5)};
    for (const std::string& n : names) {
        TCommonPixelFormat* f = Format(n);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(typeid(*f), typeid(TCommonPixelFormat));
        EXPECT_EQ(f->Name(), n);
        EXPECT_EQ(Format(n), f);
    }
    // The format named like a converter key leaves the converter alone.
    EXPECT_EQ(ClassOf(GetPixelConverter(PixelFormatA8R8G8B8, PixelFormatR8G8B8)), "TRGBToRGBA");
    EXPECT_EQ(Convert("A8R8G8B8", "R8G8B8", {1, 2, 3}), (TBytes{1, 2, 3, 255}));
}

TEST(PixelConverters, ChosenPerPair)
{
    struct TCase {
        const char* Dst;
        const char* Src;
        const char* Class;
    };
    const TCase cases[] = {
        {"A8R8G8B8", "A8R8G8B8", "TDirectConvertor"}, {"R5G6B5", "R5G6B5", "TDirectConvertor"},
        {"R8G8B8", "A8", "TAYtoRGBConvertor"},        {"B8G8R8", "A8", "TAYtoRGBConvertor"},
        {"R8G8B8", "Y8", "TAYtoRGBConvertor"},        {"B8G8R8", "Y8", "TAYtoRGBConvertor"},
        {"A8B8G8R8", "B8G8R8", "TRGBToRGBA"},         {"A8R8G8B8", "R8G8B8", "TRGBToRGBA"},
        {"B8G8R8", "A8B8G8R8", "TRGBAToRGB"},         {"R8G8B8", "A8R8G8B8", "TRGBAToRGB"},
        {"R8G8B8", "R5G6B5", "TR5G6B5ToBGR8"},        {"R8G8B8", "X1R5G5B5", "TX1R5G5B5ToBGR8"},
        {"A8R8G8B8", "R5G6B5", "TBitConvertor"},      {"R5G6B5", "A8", "TBitConvertor"},
        {"A8B8G8R8", "A8R8G8B8", "TByteConvertor"},   {"A8R8G8B8", "Y8", "TByteConvertor"},
        {"A16", "A8R8G8B8", "TBitConvertor"},         {"A8R8G8B8", "R0G8B8A8", "TBitConvertor"},
    };
    for (const TCase& c : cases) {
        TPixelConverter* conv = GetPixelConverter(Format(c.Dst), Format(c.Src));
        EXPECT_EQ(ClassOf(conv), c.Class) << c.Src << "->" << c.Dst;
        EXPECT_EQ(GetPixelConverter(Format(c.Dst), Format(c.Src)), conv) << "cached";
    }
    EXPECT_EQ(ConverterKey(PixelFormatA8R8G8B8, PixelFormatR8G8B8), "R8G8B8->A8R8G8B8");
}

// Three pixels each, in exactly sized buffers: wrong strides show as wrong
// bytes or as out-of-bounds accesses.
TEST(PixelConverters, ConvertedValues)
{
    struct TCase {
        const char* Dst;
        const char* Src;
        TBytes In;
        TBytes Out;
    };
    const TCase cases[] = {
        // red, blue and white 0xAARRGGBB to 5-6-5 and 1-5-5-5 (low byte first)
        {"R5G6B5", "A8R8G8B8", {0, 0, 255, 255, 255, 0, 0, 255, 255, 255, 255, 255}, {0x00, 0xF8, 0x1F, 0x00, 0xFF, 0xFF}},
        {"X1R5G5B5", "A8R8G8B8", {0, 0, 255, 255, 255, 0, 0, 255, 255, 255, 255, 255}, {0x00, 0x7C, 0x1F, 0x00, 0xFF, 0x7F}},
        // generic widening fills the new low bits with ones: 31 becomes 255
        {"A8R8G8B8", "R5G6B5", {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x00}, {0, 0, 255, 255, 255, 0, 0, 255, 0, 0, 0, 255}},
        // the registered converters leave the low bits 0: 31 becomes 248
        {"R8G8B8", "R5G6B5", {0xFF, 0xFF, 0x1F, 0x00, 0xE0, 0x07}, {0xF8, 0xFC, 0xF8, 0xF8, 0, 0, 0, 0xFC, 0}},
        {"R8G8B8", "X1R5G5B5", {0xFF, 0x7F, 0x1F, 0x00, 0xE0, 0x03}, {0xF8, 0xF8, 0xF8, 0xF8, 0, 0, 0, 0xF8, 0}},
        {"X1R5G5B5", "R5G6B5", {0xFF, 0xFF, 0x1F, 0x00, 0xE0, 0x07}, {0xFF, 0x7F, 0x1F, 0x00, 0xE0, 0x03}},
        {"A8R8G8B8", "R8G8B8", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255}},
        {"R8G8B8", "A8R8G8B8", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {1, 2, 3, 5, 6, 7, 9, 10, 11}},
        {"B8G8R8", "A8B8G8R8", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {1, 2, 3, 5, 6, 7, 9, 10, 11}},
        {"A8B8G8R8", "B8G8R8", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255}},
        {"R8G8B8", "Y8", {0x80, 0, 255}, {0x80, 0x80, 0x80, 0, 0, 0, 255, 255, 255}},
        {"B8G8R8", "A8", {0x80, 0, 255}, {0x80, 0x80, 0x80, 0, 0, 0, 255, 255, 255}},
        // grey or alpha to a colour format with alpha: black with that alpha
        {"A8R8G8B8", "Y8", {0x80, 0, 255}, {0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 255}},
        {"A8R8G8B8", "A8B8G8R8", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12}},
        {"X8B8G8R8", "A8R8G8B8", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {3, 2, 1, 0, 7, 6, 5, 0, 11, 10, 9, 0}},
        {"B8G8R8", "A8R8G8B8", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {3, 2, 1, 7, 6, 5, 11, 10, 9}},
        {"A8", "A8R8G8B8", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {4, 8, 12}},
        {"A8R8G8B8", "R8G8B8", {}, {}},
        // alpha or grey into 16-bit colour formats: constant colour channels
        {"R5G6B5", "A8", {0x80, 0, 255}, {0, 0, 0, 0, 0, 0}},
        // narrower and wider channels, one side lacking alpha
        {"A4", "A8R8G8B8", {0, 0, 0, 0xFF, 0, 0, 0, 0x80, 0, 0, 0, 0x0F}, {0x0F, 0x08, 0x00}},
        {"A8R8G8B8", "A4", {0x0F, 0x08, 0x00}, {0, 0, 0, 0xFF, 0, 0, 0, 0x8F, 0, 0, 0, 0}},
        {"A8R8G8B8", "A16", {0xCD, 0xAB, 0xFF, 0xFF, 0, 0}, {0, 0, 0, 0xAB, 0, 0, 0, 0xFF, 0, 0, 0, 0}},
        {"A16", "A8R8G8B8", {0, 0, 0, 0xAB, 0, 0, 0, 0, 0, 0, 0, 1}, {0xFF, 0xAB, 0, 0, 0xFF, 0x01}},
        {"X16", "A8R8G8B8", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {0, 0, 0, 0, 0, 0}},
        {"A16R16G16B16", "R5G6B5", {0xFF, 0xFF, 0, 0, 0, 0},
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}},
        // layouts with empty parts are stepped by their real pixel size
        {"A8R8G8B8", "R0G8B8A8", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {2, 3, 0, 1, 5, 6, 0, 4, 8, 9, 0, 7}},
        {"R0G8B8A8", "A8R8G8B8", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {4, 1, 2, 8, 5, 6, 12, 9, 10}},
        {"A8R8G8B8", "", {7, 8, 9}, {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}},
        {"R5G5B5", "A8R8G8B8", {0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0}, {0x00, 0x7C, 0xFF, 0x7F, 0, 0}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Convert(c.Dst, c.Src, c.In), c.Out) << c.Src << "->" << c.Dst;
}

TEST(PixelConverters, ConvertOperationsScaleTheDestinationIndex)
{
    TPixelConverter* c = GetPixelConverter(PixelFormatA8R8G8B8, PixelFormatR8G8B8);
    const TBytes src = {9, 9, 1, 2, 3};
    for (int k : {1, 2, 3, 4}) {
        TBytes dst(12, 0);
        switch (k) {
        case 1: c->Convert8(dst.data(), src.data(), 2, 2, 1); break;
        case 2: c->Convert16(dst.data(), src.data(), 2, 2, 1); break;
        case 3: c->Convert24(dst.data(), src.data(), 2, 2, 1); break;
        default: c->Convert32(dst.data(), src.data(), 2, 2, 1); break;
        }
        TBytes expected(12, 0);
        expected[2 * k] = 1;
        expected[2 * k + 1] = 2;
        expected[2 * k + 2] = 3;
        expected[2 * k + 3] = 255;
        EXPECT_EQ(dst, expected) << k;
    }
}

// Layouts the converters cannot handle fail cleanly, every time they are
// asked for.
TEST(PixelConverters, UnsupportedLayoutsFailTheCheck)
{
    const std::pair<const char*, const char*> pairs[] = {
        {"A8R8G8B8", "A32"},           // channel table of 2^32 entries
        {"A8R8G8B8", "A99999999999"},  // bit count beyond any table
        {"X72", "A8R8G8B8"},           // pixel wider than 8 bytes
        {"A64", "A17"},
    };
    for (const auto& [dst, src] : pairs)
        for (int attempt = 0; attempt < 2; ++attempt)
            EXPECT_THROW(GetPixelConverter(Format(dst), Format(src)), EAbort) << src << "->" << dst;
    EXPECT_THROW(GetPixelConverter(nullptr, PixelFormatA8), EAbort);
    // A channel only one side carries needs no table, whatever its width.
    EXPECT_EQ(Convert("A8R8G8B8", "X32", {1, 2, 3, 4}), (TBytes{0, 0, 0, 255}));
}

// Format names containing "->" make keys that two pairs share: each pair
// still gets its own converter.
TEST(PixelConverters, PairsSharingAKeyKeepTheirOwnConverters)
{
    TCommonPixelFormat* a = Format("A8->R8");  // 2 bytes: R, then A
    TCommonPixelFormat* b = Format("G8");
    TCommonPixelFormat* c = Format("A8");
    TCommonPixelFormat* d = Format("R8->G8");  // 2 bytes: G, then R
    ASSERT_EQ(ConverterKey(b, a), ConverterKey(d, c));
    TPixelConverter* ab = GetPixelConverter(b, a);
    TPixelConverter* cd = GetPixelConverter(d, c);
    EXPECT_NE(ab, cd);
    EXPECT_EQ(Convert("G8", "A8->R8", {1, 2, 3, 4}), (TBytes{0, 0}));
    EXPECT_EQ(Convert("R8->G8", "A8", {1, 2}), (TBytes{0, 0, 0, 0}));
    EXPECT_EQ(Convert("A8", "A8->R8", {1, 2, 3, 4}), (TBytes{2, 4}));
}

namespace {

class TCountedConverter : public TConvertOperator {
public:
    explicit TCountedConverter(int& freed, uint8_t mark) : FFreed(freed), FMark(mark) {}
    void Dispose() override
    {
        ++FFreed;
        TConvertOperator::Dispose();
    }
    void ConvertRun(uint8_t* dst, const uint8_t* src, int32_t count) override
    {
        for (int32_t i = 0; i < count; ++i)
            dst[i] = FMark;
    }

private:
    int& FFreed;
    uint8_t FMark;
};

}  // namespace

TEST(PixelConverters, RegisterConverterReplacesAndFreesThePrevious)
{
    TCommonPixelFormat* dst = Format("register test A8");
    TCommonPixelFormat* src = Format("register test Y8");
    // The registry frees the last one at the end of the program: the count
    // outlives the test.
    static int freed = 0;
    auto* first = New<TCountedConverter>(freed, 1);
    RegisterConverter(dst, src, first);
    EXPECT_EQ(GetPixelConverter(dst, src), first);
    RegisterConverter(dst, src, first);  // the same object again: kept
    EXPECT_EQ(freed, 0);
    auto* second = New<TCountedConverter>(freed, 2);
    RegisterConverter(dst, src, second);
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(GetPixelConverter(dst, src), second);
    EXPECT_EQ(Convert("register test A8", "register test Y8", {7}), (TBytes{2}));
    EXPECT_THROW(RegisterConverter(dst, src, nullptr), EAbort);
    EXPECT_EQ(GetPixelConverter(dst, src), second);
}

// Decoding and drawing threads ask for the same new formats and converters
// at once; every thread must get the same objects.
TEST(PixelFormatRegistry, ConcurrentRequestsYieldOneObject)
{
    constexpr int threadCount = 8;
    constexpr int nameCount = 64;
    // Unique names of a known layout: the prefixes use only letters the
    // parser ignores.
    const std::string ignored = "cdefhijklmnopqstuvwz";
    std::vector<std::string> names;
    for (int i = 0; i < nameCount; ++i)
        names.push_back(std::string("w") + ignored[i / 20] + ignored[i % 20] + (i % 2 ? " R5G6B5" : " A8B8G8R8"));
    std::vector<std::vector<TCommonPixelFormat*>> formats(threadCount);
    std::vector<std::vector<TPixelConverter*>> converters(threadCount);
    // All threads start asking together.
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < threadCount)
                std::this_thread::yield();
            for (int i = 0; i < nameCount; ++i) {
                // Each thread walks the names from another starting point.
                const std::string& name = names[(i + t * 7) % nameCount];
                formats[t].push_back(FindPixelFormat(name));
            }
            for (int i = 0; i < nameCount; ++i) {
                TCommonPixelFormat* f = FindPixelFormat(names[i]);
                EXPECT_EQ(f->BytesPerPixel(), i % 2 ? 2 : 4);
                converters[t].push_back(GetPixelConverter(PixelFormatA8R8G8B8, f));
            }
        });
    for (auto& th : threads)
        th.join();
    for (int i = 0; i < nameCount; ++i) {
        TCommonPixelFormat* f = FindPixelFormat(names[i]);
        TPixelConverter* c = GetPixelConverter(PixelFormatA8R8G8B8, f);
        for (int t = 0; t < threadCount; ++t) {
            EXPECT_EQ(formats[t][(nameCount + i - t * 7 % nameCount) % nameCount], f) << names[i];
            EXPECT_EQ(converters[t][i], c) << names[i];
        }
    }
}
