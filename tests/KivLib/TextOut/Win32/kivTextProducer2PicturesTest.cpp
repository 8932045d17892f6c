// Text pictures a person can look at: captions in several scripts rendered
// by the text producer on the system's fonts under Wine (the faces of
// Debian's font packages, mapped to the Windows names by the test runner),
// black on white, compared with reference pictures kept beside this file
// (TextPictures/NAME.bmp, 8-bit grey).
//
// Every rendered picture is saved as text-pictures/NAME.bmp in the test
// program's folder (build/win64/tests), so that a failure can be looked at;
// a missing reference fails with the path of the rendered one, which can be
// copied in as the reference once it has been looked at.
//
// Tolerance: the same size, a mean difference of at most MaxMeanDifference
// grey levels, and at most MaxFarShare of the pixels more than
// FarDifference levels apart (the faces' rasterising may move an edge).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KivLib/Graphics/kivImage.h"
#include "KivLib/TextOut/kivGlyphCache.h"
#include "KivLib/TextOut/kivTextProducer2.h"
#include "KivLib/SysLock.h"
#include "KivLib/Win32/winStrings.h"
#include "KivLib/kivStrings.h"
#include "KivLib/Graphics/BitmapTestSupport.h"
#include "KivLib/Graphics/BmpTestSupport.h"
#include "support/WinePaths.h"

namespace {

constexpr double MaxMeanDifference = 2.0;
constexpr int FarDifference = 64;
constexpr double MaxFarShare = 0.01;
constexpr float CaptionSize = 24;

struct TCaption {
    const char* Name;
    std::u16string Text;
};

const TCaption Captions[] = {
    {"latin", u"Slide Show, 5 Pictures"},
    {"cyrillic", u"\u041F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440"},
    {"cjk", u"\u65E5\u672C\u8A9E\u306E\u5B57\u5E55"},
    {"hebrew", u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD"},
    {"combining", u"Cafe\u0301 na\u0308ive Zoe\u0308"},
};

// A grey picture, rows top-down.
struct TGrey {
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<uint8_t> Pixels;
};

TGrey GreyOf(TBitmap* bitmap)
{
    TGrey g;
    g.Width = bitmap->Width();
    g.Height = bitmap->Height();
    for (int32_t y = 0; y < g.Height; ++y)
        for (int32_t x = 0; x < g.Width; ++x) {
            const uint32_t c = bitmaptest::ReadColor(bitmap, x, y);
            g.Pixels.push_back(uint8_t(((c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF)) / 3));
        }
    return g;
}

std::string BmpOf(const TGrey& g)
{
    bmptest::TBmpSpec spec;
    spec.Width = g.Width;
    spec.Height = -g.Height;
    spec.Bits = 8;
    for (uint32_t i = 0; i < 256; ++i)
        spec.Palette.push_back(i * 0x010101);
    spec.ColorsUsed = 256;
    std::vector<std::string> rows;
    for (int32_t y = 0; y < g.Height; ++y)
        rows.emplace_back(reinterpret_cast<const char*>(g.Pixels.data()) + size_t(y) * size_t(g.Width), size_t(g.Width));
    spec.Pixels = bmptest::StoredRows(rows);
    return bmptest::MakeBmp(spec);
}

uint32_t Le32(const std::string& s, size_t at)
{
    return uint8_t(s[at]) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}

// Reads back what BmpOf writes; false for anything else.
bool ReadGrey(const std::string& file, TGrey& g)
{
    if (file.size() < 54 || file.compare(0, 2, "BM") != 0 || (Le32(file, 28) & 0xFFFF) != 8)
        return false;
    const uint32_t offset = Le32(file, 10);
    g.Width = int32_t(Le32(file, 18));
    g.Height = -int32_t(Le32(file, 22));
    if (g.Width <= 0 || g.Height <= 0)
        return false;
    const size_t stride = (size_t(g.Width) + 3) & ~size_t(3);
    if (offset + stride * size_t(g.Height) > file.size())
        return false;
    g.Pixels.clear();
    for (int32_t y = 0; y < g.Height; ++y)
        g.Pixels.insert(g.Pixels.end(), file.begin() + offset + stride * size_t(y),
                        file.begin() + offset + stride * size_t(y) + g.Width);
    return true;
}

std::u16string ProgramFolder()
{
    wchar_t program[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::u16string folder = U16(program, length);
    return folder.substr(0, folder.find_last_of(u'\\'));
}

bool ReadFile(const std::u16string& path, std::string& bytes)
{
    FILE* f = _wfopen(WStr(path), L"rb");
    if (!f)
        return false;
    bytes.clear();
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.append(buffer, n);
    std::fclose(f);
    return true;
}

bool WriteFile(const std::u16string& path, const std::string& bytes)
{
    FILE* f = _wfopen(WStr(path), L"wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

TGrey Rendered(TVectorText* text)
{
    auto producer = MakeOwned<TTextProducer>();
    producer->SetText(text, true);
    TOwned<TImage> image(producer->Render(ColorOpaqueBlack, ColorOpaqueWhite, 1));
    return GreyOf(image->Store()->GetLevelBitmap(0, nullptr, nullptr));
}

TOwned<TStringList> OneLine(const std::u16string& text)
{
    auto lines = MakeOwned<TStringList>();
    lines->Add(text);
    return lines;
}

TEST(TextPictures, CaptionsInFiveScriptsLookLikeTheirReferences)
{
    const std::u16string out = ProgramFolder() + u"\\text-pictures";
    CreateDirectoryW(WStr(out), nullptr);
    const std::u16string references = WindowsPathOfUnix(YAL_SOURCE_ROOT "/tests/KivLib/TextOut/Win32/TextPictures");
    TFontParams font = DefaultFontParams;
    font.Size = CaptionSize;
    for (const TCaption& c : Captions) {
        SCOPED_TRACE(c.Name);
        auto lines = OneLine(c.Text);
        const TGrey got = Rendered(CreateSimpleVectorText(font, lines.get()));
        const std::u16string name = std::u16string(c.Name, c.Name + std::strlen(c.Name)) + u".bmp";
        const std::u16string saved = out + u"\\" + name;
        ASSERT_TRUE(WriteFile(saved, BmpOf(got)));
        // Some ink, not all ink.
        int dark = 0;
        for (uint8_t p : got.Pixels)
            dark += p < 128;
        EXPECT_GT(dark, int(got.Pixels.size()) / 50);
        EXPECT_LT(dark, int(got.Pixels.size()) / 2);

        std::string bytes;
        TGrey want;
        if (!ReadFile(references + u"\\" + name, bytes) || !ReadGrey(bytes, want)) {
            ADD_FAILURE() << "no reference picture; the rendered one is " << UnixPathOf(saved);
            continue;
        }
        ASSERT_EQ(got.Width, want.Width) << UnixPathOf(saved);
        ASSERT_EQ(got.Height, want.Height) << UnixPathOf(saved);
        double sum = 0;
        size_t distant = 0;
        for (size_t i = 0; i < got.Pixels.size(); ++i) {
            const int d = std::abs(int(got.Pixels[i]) - int(want.Pixels[i]));
            sum += d;
            distant += d > FarDifference;
        }
        EXPECT_LE(sum / double(got.Pixels.size()), MaxMeanDifference) << UnixPathOf(saved);
        EXPECT_LE(double(distant) / double(got.Pixels.size()), MaxFarShare) << UnixPathOf(saved);
    }
}

TEST(TextPictures, ACaptionFromPreparedGlyphsLooksLikeOneFromTheSystemsFonts)
{
    TFontParams font = DefaultFontParams;
    font.Size = CaptionSize;
    for (const TCaption& c : Captions) {
        SCOPED_TRACE(c.Name);
        auto lines = OneLine(c.Text);
        const TGrey simple = Rendered(CreateSimpleVectorText(font, lines.get()));
        {
            TScopedLock lock(TextProducerLock);
            FontCache->Clear();
        }
        TOwned<TCachedVectorText> built(BuildCachedVectorText(font, lines.get()));
        auto stream = MakeOwned<TMemoryStream>();
        built->SaveToStream(stream.get());
        TCachedVectorText* loaded = nullptr;
        LoadCachedVectorText(loaded, stream.get(), nullptr, nullptr);
        const TGrey cached = Rendered(loaded);
        ASSERT_EQ(cached.Width, simple.Width);
        ASSERT_EQ(cached.Height, simple.Height);
        EXPECT_EQ(cached.Pixels, simple.Pixels);
    }
    TScopedLock lock(TextProducerLock);
    FontCache->Clear();
}

}  // namespace
