#include "KivLib/Graphics/FastDIB.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "BitmapTestSupport.h"
#include "KivLib/zuFileUtils.h"
#include "support/FileTestSupport.h"
#include "support/StreamTestSupport.h"
#include "support/TestSupport.h"

using namespace bitmaptest;

namespace {

using TDibGateOverride = TGateOverrideOf<TDibGate, DibGate, SetDibGate>;

// A DIB in plain memory (whatever the gate can do).
TOwned<TFastDIB> PlainDib(int32_t w, int32_t h, int32_t bits)
{
    // The switch has to be off before SetSize, since that is the call that makes the pixel memory,
    // as a section or as a plain block.
    auto dib = MakeOwned<TFastDIB>();
    dib->SetUseSection(false);
    dib->SetSize(w, h, bits);
    return dib;
}

// Builds a little-endian number from its last byte down: the bytes 36 00 give 0, then 0x0036,
// which is 54. At most 4 bytes fit the result. The checked at() throws when the file is too short
// for the field, so a truncated file fails the test instead of giving a random number.
uint32_t LE(const std::string& s, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(s.at(at + i));
    return v;
}

// The fields of a BMP file as a reader sees them.
struct TBmp {
    std::string Bytes;
    // Offsets count from the start of the file. The file header takes 14 bytes, so the width, at
    // offset 4 of the info header, is found at 18.
    uint32_t FileSize() const { return LE(Bytes, 2, 4); }
    uint32_t Reserved() const { return LE(Bytes, 6, 4); }
    uint32_t PixelOffset() const { return LE(Bytes, 10, 4); }
    uint32_t HeaderSize() const { return LE(Bytes, 14, 4); }
    int32_t Width() const { return static_cast<int32_t>(LE(Bytes, 18, 4)); }
    int32_t Height() const { return static_cast<int32_t>(LE(Bytes, 22, 4)); }
    uint32_t Planes() const { return LE(Bytes, 26, 2); }
    uint32_t BitCount() const { return LE(Bytes, 28, 2); }
    uint32_t Compression() const { return LE(Bytes, 30, 4); }
    uint32_t ImageSize() const { return LE(Bytes, 34, 4); }
    uint32_t ColorsUsed() const { return LE(Bytes, 46, 4); }
    // The stored row m (0 = first in the file) of the given stride.
    std::string StoredRow(int m, int stride) const { return Bytes.substr(PixelOffset() + m * stride, stride); }
};

// Goes through a stream and keeps the bytes, so that tests judge what was written and not what the
// DIB says about itself.
TBmp Saved(const TFastDIB& dib)
{
    auto s = MakeOwned<TProbeStream>();
    dib.SaveToStream(*s);
    return {s->Content()};
}

// Takes the padding at the row ends along with the pixels, so a comparison of two of these also
// covers the gaps.
std::string Memory(const TFastDIB& dib)
{
    return std::string(reinterpret_cast<const char*>(dib.Bits()), dib.ImageSize());
}

// The image size and the colour table are not set here; tests that need a palette or masks fill
// them in afterwards.
TBitmapInfo Header(int32_t w, int32_t h, uint16_t bits, uint32_t compression, uint32_t colorsUsed = 0)
{
    TBitmapInfo info;
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = bits;
    info.bmiHeader.biCompression = compression;
    info.bmiHeader.biClrUsed = colorsUsed;
    return info;
}

// With bit fields the masks lie where the colour table would begin, each in the space of one
// 4-byte entry. They are copied as bytes because the entries are declared as colours.
void SetMasks(TBitmapInfo& info, uint32_t red, uint32_t green, uint32_t blue)
{
    const uint32_t masks[3] = {red, green, blue};
    std::memcpy(info.bmiColors, masks, sizeof masks);
}

void ExpectMasks(const TFastDIB& dib, uint32_t red, uint32_t green, uint32_t blue)
{
    EXPECT_EQ(DibMask(dib.Info(), 0), red);
    EXPECT_EQ(DibMask(dib.Info(), 1), green);
    EXPECT_EQ(DibMask(dib.Info(), 2), blue);
}

// ---- a GDI stand-in that keeps account of its objects ----------------------------------

// Sections, device contexts and brushes as GDI keeps them: a context holds
// one selected bitmap and one selected brush; a selected object cannot be
// deleted; the stock brush of a new context may be "deleted" harmlessly.
enum TFakeGdiKind { gkSection, gkDC, gkBrush };
// Which fields count depends on Kind: Memory and Serial belong to a section, Bitmap and Brush to a
// context, Color to a brush. The two pointers own nothing; a context may go while the objects it
// had selected live on.
struct TFakeGdiObject {
    TFakeGdiKind Kind;
    std::vector<uint8_t> Memory;
    TFakeGdiObject* Bitmap = nullptr;  // of a context
    TFakeGdiObject* Brush = nullptr;
    uint32_t Color = 0;
    int Serial = 0;
};

// The functions get handles and no object of their own, so the state they share is static and
// lasts from one test to the next unless it is reset.
struct TFakeGdi {
    using TObject = TFakeGdiObject;
    // The heap objects made and not yet deleted. Its size tells the tests whether something
    // leaked; the stock brush is never in it.
    inline static std::set<TObject*> Live;
    inline static TObject StockBrush{gkBrush};
    inline static bool FailSection = false;
    inline static bool FailDC = false;
    inline static int Flushes = 0;
    // Not reset between tests. A serial tells a new section from an old one even when the
    // allocator gives out the same address again.
    inline static int Sections = 0;
    inline static std::vector<std::string> Fills;

    static TObject* Of(TGdiHandle h) { return static_cast<TObject*>(h); }
    // Looks through the live contexts for one that holds the object in either slot. This makes the
    // order of release matter: a context must go, or get something else selected, before its
    // bitmap or brush can be deleted.
    static bool Selected(TObject* o)
    {
        for (TObject* dc : Live)
            if (dc->Kind == gkDC && (dc->Bitmap == o || dc->Brush == o))
                return true;
        return false;
    }

    static TGdiHandle CreateDIBSection(const TBitmapInfo& info, void*& bits)
    {
        bits = nullptr;
        if (FailSection)
            return nullptr;
        auto* o = new TObject{gkSection};
        o->Serial = ++Sections;
        // The block is as large as biSizeImage says, so the header has to carry the computed size
        // before the section is asked for.
        o->Memory.assign(info.bmiHeader.biSizeImage, 0);
        bits = o->Memory.data();
        Live.insert(o);
        return o;
    }
    static TGdiHandle CreateCompatibleDC()
    {
        if (FailDC)
            return nullptr;
        auto* o = new TObject{gkDC};
        // The first brush selected into the context gets this one back as its predecessor, and a
        // caller that deletes it meets the harmless case in DeleteObject.
        o->Brush = &StockBrush;
        Live.insert(o);
        return o;
    }
    static TGdiHandle SelectObject(TGdiHandle dc, TGdiHandle object)
    {
        TObject* d = Of(dc);
        // The slot is a reference, so the exchange changes the context itself and returns what was
        // selected before, which is null for the first bitmap. The object must not be null, since
        // its kind is read to choose the slot.
        TObject*& slot = Of(object)->Kind == gkBrush ? d->Brush : d->Bitmap;
        return std::exchange(slot, Of(object));
    }
    static bool DeleteObject(TGdiHandle object)
    {
        TObject* o = Of(object);
        if (o == &StockBrush)
            return true;
        // The lookup comes first, so a null or already deleted handle is refused without being
        // followed. A refused object stays in the set, which turns a wrong order of release into a
        // wrong count in the test.
        if (!Live.count(o) || Selected(o))
            return false;
        Live.erase(o);
        delete o;
        return true;
    }
    // Contexts are kept in the same set. A context is never in another's slot, so a live one can
    // always go, and its bitmap and brush become deletable with that.
    static bool DeleteDC(TGdiHandle dc) { return DeleteObject(dc); }
    static void GdiFlush() { ++Flushes; }
    static TGdiHandle CreateBrushIndirect(uint32_t style, uint32_t color, uintptr_t hatch)
    {
        auto* o = new TObject{gkBrush};
        o->Color = color;
        Live.insert(o);
        return o;
    }
    static bool FillRect(TGdiHandle dc, const TRect& r, TGdiHandle brush)
    {
        std::ostringstream s;
        // The switch to hexadecimal comes after the edges, so those are decimal and only the
        // colour is hexadecimal, as in "1,2,3,4 with 123456 selected". The last words tell whether
        // the brush passed in is also the one the context holds.
        s << r.Left << "," << r.Top << "," << r.Right << "," << r.Bottom << " with " << std::hex
          << (brush ? Of(brush)->Color : 0) << (dc && Of(dc)->Brush == Of(brush) ? " selected" : " not selected");
        Fills.push_back(s.str());
        return true;
    }
};

// Puts the stand-in in place of the gate for one test.
class TFakeGdiGate {
public:
    TFakeGdiGate()
    {
        // This drops pointers without deleting anything; the objects of an earlier test were
        // deleted by the destructor below.
        TFakeGdi::Live.clear();
        TFakeGdi::FailSection = TFakeGdi::FailDC = false;
        TFakeGdi::Flushes = 0;
        TFakeGdi::Fills.clear();
        // The functions are given by position, so they have to follow the order of the gate's
        // members. The last three entries are left null.
        FOverride.Gate() = {true,
                            TFakeGdi::CreateDIBSection,
                            TFakeGdi::CreateCompatibleDC,
                            TFakeGdi::SelectObject,
                            TFakeGdi::DeleteObject,
                            TFakeGdi::DeleteDC,
                            TFakeGdi::GdiFlush,
                            TFakeGdi::CreateBrushIndirect,
                            TFakeGdi::FillRect,
                            nullptr,
                            nullptr,
                            nullptr};
        FOverride.Apply();
    }
    ~TFakeGdiGate()
    {
        // Deletes directly, because DeleteObject would refuse objects still selected and would
        // erase from the set while the loop walks it.
        for (auto* o : TFakeGdi::Live)
            delete o;
        TFakeGdi::Live.clear();
    }
    TDibGate& Gate() { return FOverride.Gate(); }
    void Apply() { FOverride.Apply(); }

private:
    TDibGateOverride FOverride;
};

// ---- sizes and layout ------------------------------------------------------------------

TEST(FastDIB, SizesGiveStrideGapImageSizeAndHeader)
{
    // The stride is the row's bits rounded up to whole 4-byte words: 3 pixels of 24 bits take 9
    // bytes, so the stride is 12 and the gap 3. A byte used in part counts as used: 10 pixels of 1
    // bit take 2 bytes, gap 2. The image size is the stride times the height without its sign, 12
    // * 2 = 24.
    struct {
        int32_t W, H, Bits;
        int32_t Stride, Gap;
        uint32_t Image;
        uint32_t Red, Green, Blue;  // masks of 16 and 32 bits
    } cases[] = {
        {3, 2, 24, 12, 3, 24},
        {10, 10, 8, 12, 2, 120},
        {10, 1, 1, 4, 2, 4},
        {5, 2, 4, 4, 1, 8},
        {1, 1, 1, 4, 3, 4},
        {3, 1, 16, 8, 2, 8, 0x7C00, 0x03E0, 0x001F},
        {3, -2, 32, 12, 0, 24, 0xFF0000, 0xFF00, 0xFF},
        {65536, 1, 32, 262144, 0, 262144, 0xFF0000, 0xFF00, 0xFF},
        {1, 65536, 8, 4, 3, 262144},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.W) + " x " + std::to_string(c.H) + " x " + std::to_string(c.Bits));
        auto dib = PlainDib(c.W, c.H, c.Bits);
        EXPECT_EQ(dib->Stride(), c.Stride);
        EXPECT_EQ(dib->RowGap(), c.Gap);
        EXPECT_EQ(dib->ImageSize(), c.Image);
        EXPECT_EQ(dib->AbsHeight(), std::abs(c.H));
        const TBitmapInfoHeader& h = dib->Info().bmiHeader;
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biPlanes, 1);
        EXPECT_EQ(h.biWidth, c.W);
        EXPECT_EQ(h.biHeight, c.H);
        EXPECT_EQ(h.biBitCount, c.Bits);
        EXPECT_EQ(h.biCompression, BI_RGB_VALUE);
        if (c.Bits == 16 || c.Bits == 32)
            ExpectMasks(*dib, c.Red, c.Green, c.Blue);
        ASSERT_EQ(dib->Rows().size(), size_t(std::abs(c.H)));
        // Row counts in memory order for either sign of the height; which row is the top of the
        // picture is settled by the view.
        for (int32_t i = 0; i < dib->AbsHeight(); ++i)
            ASSERT_EQ(dib->Row(i), dib->Bits() + int64_t(i) * c.Stride);
        // The whole block is there (the sanitizers see a write past it).
        std::memset(dib->Bits(), 0x5A, dib->ImageSize());
    }
}

TEST(FastDIB, SizesNoDibCanHaveAreRefusedBeforeAnythingChanges)
{
    // Two refusals are told apart: numbers that make no picture at all, and proper numbers whose
    // memory would be too much. 32768 x 16384 pixels of 4 bytes are exactly 2^31 bytes, one more
    // than a signed 32-bit number holds, and 65536 x 65536 of them are 2^34, which would be 0 if
    // cut to 32 bits. The height INT_MIN has no positive counterpart in 32 bits.
    struct {
        int32_t W, H, Bits;
        const char* Message;
    } cases[] = {
        {0, 5, 24, "Invalid DIB size: 0 x 5 pixels at 24 bits per pixel"},
        {5, 0, 24, "Invalid DIB size: 5 x 0 pixels at 24 bits per pixel"},
        {-1, 5, 24, "Invalid DIB size: -1 x 5 pixels at 24 bits per pixel"},
        {5, 5, 33, "Invalid DIB size: 5 x 5 pixels at 33 bits per pixel"},
        {5, 5, -8, "Invalid DIB size: 5 x 5 pixels at -8 bits per pixel"},
        {65536, 65536, 32, "DIB too large: 65536 x 65536 pixels at 32 bits per pixel"},
        {32768, 16384, 32, "DIB too large: 32768 x 16384 pixels at 32 bits per pixel"},
        {INT_MAX, 1, 32, "DIB too large: 2147483647 x 1 pixels at 32 bits per pixel"},
        {1, INT_MIN, 8, "DIB too large: 1 x -2147483648 pixels at 8 bits per pixel"},
        {INT_MAX, INT_MAX, 1, "DIB too large: 2147483647 x 2147483647 pixels at 1 bits per pixel"},
    };
    auto dib = PlainDib(4, 4, 24);
    // Remembered so that each refusal can be shown to leave this very block in place, along with
    // the header and the rows.
    uint8_t* bits = dib->Bits();
    for (const auto& c : cases) {
        EXPECT_EQ(RaisedMessage<EFastDIBError>([&] { dib->SetSize(c.W, c.H, c.Bits); }), c.Message);
        if (c.Bits >= 0) {  // a header's bit count has no sign
            EXPECT_EQ(RaisedMessage<EFastDIBError>(
                          [&] { dib->SetSizeFromHeader(Header(c.W, c.H, static_cast<uint16_t>(c.Bits), 0)); }),
                      c.Message);
        }
        EXPECT_EQ(dib->Bits(), bits);
        EXPECT_EQ(dib->Width(), 4);
        EXPECT_EQ(dib->Info().bmiHeader.biWidth, 4);
        EXPECT_EQ(dib->Info().bmiHeader.biBitCount, 24);
        EXPECT_EQ(dib->Rows().size(), 4u);
    }
}

// The data is the address of the test's own counter, which must live as long as the DIB can report
// changes.
void CountChange(void* data, TFastDIB*)
{
    ++*static_cast<int*>(data);
}

TEST(FastDIB, TheSameSizeAgainKeepsThePixelMemory)
{
    auto dib = MakeOwned<TFastDIB>();
    dib->SetUseSection(false);
    int changes = 0;
    dib->SetOnChange({CountChange, &changes});
    dib->SetSize(4, 4, 24);
    uint8_t* bits = dib->Bits();
    dib->Bits()[5] = 7;
    dib->SetSize(4, 4, 24);
    // No memory and no channel bits given make this the same request as the SetSize above, so it
    // must count as unchanged too.
    dib->SetSizeEx(nullptr, 4, 4, 24, 0, 0, 0);
    EXPECT_EQ(dib->Bits(), bits);
    EXPECT_EQ(dib->Bits()[5], 7);
    // Only the first sizing was reported; the two repeats were not.
    EXPECT_EQ(changes, 1);
    dib->SetSize(4, 4, 32);
    EXPECT_EQ(changes, 2);
    // The new bit count brought new, zeroed memory, so the 7 written before is gone.
    EXPECT_EQ(dib->Bits()[5], 0);
}

TEST(FastDIB, MemoryHandedInIsUsedAndNotFreed)
{
    // Three rows of 3 pixels at 4 bytes, 12 bytes each without a gap. SetSizeEx gets a bare
    // pointer and no length, so the caller has to make the block large enough.
    std::vector<uint8_t> memory(3 * 12, 0x11);
    auto dib = PlainDib(5, 5, 8);
    dib->SetSizeEx(memory.data(), 3, 3, 32, 0, 0, 0);
    EXPECT_EQ(dib->Bits(), memory.data());
    EXPECT_EQ(dib->Row(2), memory.data() + 24);
    // A new size releases the memory the DIB made, not the memory given.
    dib->SetSize(2, 2, 24);
    EXPECT_NE(dib->Bits(), memory.data());
    // The vector still owns its block. Had the DIB freed it, this read and the vector's destructor
    // would touch released memory.
    EXPECT_EQ(memory[0], 0x11);
}

TEST(FastDIB, ScreenBitCountChoosesTheScreensChannels)
{
    struct {
        int32_t ScreenBits;
        uint32_t ReadBackGreen;
        int32_t Bits;
        uint32_t Compression;
        uint32_t Red, Green, Blue;
    } cases[] = {
        {16, 99, 16, BI_BITFIELDS_VALUE, 0x7C00, 0x03E0, 0x001F},
        {16, 100, 16, BI_BITFIELDS_VALUE, 0xF800, 0x07E0, 0x001F},
        {32, 100, 32, BI_BITFIELDS_VALUE, 0xFF0000, 0xFF00, 0xFF},
        {24, 100, 24, BI_RGB_VALUE},
    };
    // Static, so that the two lambdas can read them without a capture.
    static int32_t screenBits;
    static uint32_t readBackGreen;
    TDibGateOverride gate;
    gate.Gate().ScreenBitsPerPixel = [] { return screenBits; };
    // The green channel of a colour value is its second byte, hence the shift by 8. On a 16-bit
    // screen the cases put the border between 99, which gives five green bits, and 100, which
    // gives six.
    gate.Gate().ScreenColorReadBack = [](uint32_t) { return readBackGreen << 8; };
    gate.Apply();
    for (const auto& c : cases) {
        screenBits = c.ScreenBits;
        readBackGreen = c.ReadBackGreen;
        // A bit count of 0 asks for that of the screen.
        auto dib = PlainDib(2, 2, 0);
        EXPECT_EQ(dib->BitCount(), c.Bits);
        EXPECT_EQ(dib->Info().bmiHeader.biCompression, c.Compression);
        if (c.Bits != 24)
            ExpectMasks(*dib, c.Red, c.Green, c.Blue);
    }
}

// ---- DIB sections through the gate ----------------------------------------------------------

TEST(FastDIB, SectionModeSelectsTheSectionIntoItsOwnContextAndFreesBoth)
{
    TFakeGdiGate gdi;
    auto* dib = New<TFastDIB>();
    EXPECT_TRUE(dib->UseSection());
    dib->SetSize(7, 3, 24);
    auto* section = TFakeGdi::Of(dib->Handle());
    ASSERT_NE(section, nullptr);
    // Copied out now, because the next SetSize deletes the section and its serial could no longer
    // be read.
    const int serial = section->Serial;
    ASSERT_NE(dib->DC(), nullptr);
    EXPECT_EQ(TFakeGdi::Of(dib->DC())->Bitmap, section);
    EXPECT_EQ(dib->Bits(), section->Memory.data());
    EXPECT_EQ(section->Memory.size(), dib->ImageSize());
    // The section and its context.
    EXPECT_EQ(TFakeGdi::Live.size(), 2u);

    dib->SetSize(8, 3, 24);  // a new section and context; the old ones are gone
    EXPECT_NE(TFakeGdi::Of(dib->Handle())->Serial, serial);
    EXPECT_EQ(TFakeGdi::Live.size(), 2u);
    Free(dib);
    EXPECT_TRUE(TFakeGdi::Live.empty());
}

TEST(FastDIB, FailedSectionRaisesAndLeavesTheDibEmpty)
{
    TFakeGdiGate gdi;
    auto dib = MakeOwned<TFastDIB>();
    dib->SetSize(7, 3, 24);
    TFakeGdi::FailSection = true;
    EXPECT_EQ(RaisedMessage<EFastDIBError>([&] { dib->SetSize(9, 4, 32); }),
              "CreateDIBSection failed for 9 x 4 pixels at 32 bits per pixel");
    // Unlike a refused size, which keeps the old picture, a failed section leaves nothing: the 7 x
    // 3 section and its context are gone as well.
    EXPECT_EQ(dib->Bits(), nullptr);
    EXPECT_TRUE(dib->Rows().empty());
    EXPECT_EQ(dib->Width(), 0);
    EXPECT_EQ(dib->DC(), nullptr);
    EXPECT_TRUE(TFakeGdi::Live.empty());
    // The same size again is made, not taken for unchanged.
    TFakeGdi::FailSection = false;
    dib->SetSize(9, 4, 32);
    EXPECT_NE(dib->Bits(), nullptr);
    EXPECT_EQ(dib->Rows().size(), 4u);
}

TEST(FastDIB, FailedContextRaisesAndFreesTheSection)
{
    TFakeGdiGate gdi;
    TFakeGdi::FailDC = true;
    auto dib = MakeOwned<TFastDIB>();
    EXPECT_EQ(RaisedMessage<EFastDIBError>([&] { dib->SetSize(5, 6, 24); }),
              "CreateCompatibleDC failed for the DIB of 5 x 6 pixels");
    EXPECT_EQ(dib->Bits(), nullptr);
    EXPECT_EQ(dib->Handle(), nullptr);
    // A section made before the context failed must not stay behind, since the DIB no longer has a
    // handle to delete it by.
    EXPECT_TRUE(TFakeGdi::Live.empty());
}

TEST(FastDIB, BrushIsSelectedReplacedAndReleased)
{
    TFakeGdiGate gdi;
    auto* dib = New<TFastDIB>();
    dib->SetSize(4, 4, 24);
    dib->SetBrush(0, 0, 0x123456);
    dib->FillRect({1, 2, 3, 4});
    dib->SetBrush(0, 0, 0xABCDEF);
    dib->FillRect({0, 0, 4, 4});
    EXPECT_EQ(TFakeGdi::Fills, (std::vector<std::string>{"1,2,3,4 with 123456 selected", "0,0,4,4 with abcdef selected"}));
    // Context, section and the one brush in use.
    EXPECT_EQ(TFakeGdi::Live.size(), 3u);
    dib->SetSize(5, 4, 24);
    // The brush belonged to the old context and went with it; after a new size the caller has to
    // set one again.
    EXPECT_EQ(dib->Brush(), nullptr);
    EXPECT_EQ(TFakeGdi::Live.size(), 2u);
    // Freed with a brush still set: it has to leave its context, or the context has to go first,
    // for the set to end up empty.
    dib->SetBrush(0, 0, 1);
    Free(dib);
    EXPECT_TRUE(TFakeGdi::Live.empty());
}

TEST(FastDIB, PlainModeMakesNoGdiObjects)
{
    TFakeGdiGate gdi;
    auto dib = PlainDib(4, 4, 24);
    EXPECT_NE(dib->Bits(), nullptr);
    EXPECT_EQ(dib->DC(), nullptr);
    EXPECT_EQ(dib->Handle(), nullptr);
    dib->SetBrush(0, 0, 1);
    dib->SetBrush(0, 0, 2);
    // Without a context nothing hands the old brush back, so the second SetBrush has to delete the
    // first by itself. The one object left is the brush in use.
    EXPECT_EQ(TFakeGdi::Live.size(), 1u);
}

TEST(FastDIB, SavingASectionFlushesGdiFirst)
{
    TFakeGdiGate gdi;
    auto dib = MakeOwned<TFastDIB>();
    dib->SetSize(2, 2, 24);
    // GDI may hold drawing calls back in a batch; without a flush before the pixels are read, the
    // file could miss the last of them.
    Saved(*dib);
    EXPECT_EQ(TFakeGdi::Flushes, 1);
}

// ---- views, formats and the factory ------------------------------------------------------

TEST(FastDIB, ViewRowZeroIsTheTopRowOfThePicture)
{
    for (int32_t height : {3, -3}) {
        auto dib = PlainDib(2, height, 24);
        // Declared after the DIB, so the view is destroyed before the memory it shows.
        auto view = TOwned<TDibBitmap>(dib->CreateBitmap(false));
        // The height is 3 for both signs, so a user of the view need not know how the rows are
        // stored.
        EXPECT_EQ(view->Size(), (TPoint{2, 3}));
        EXPECT_EQ(view->PixelFormat(), PixelFormatR8G8B8);
        // A bottom-up DIB keeps its top row last in memory.
        const int32_t topRow = height > 0 ? 2 : 0;
        EXPECT_EQ(view->ScanLine(0), dib->Row(topRow));
        EXPECT_EQ(view->ScanLine(2), dib->Row(2 - topRow));
    }
}

TEST(FastDIB, DibPixelFormatOfEachBitCount)
{
    EXPECT_EQ(DibPixelFormat(8), FindPixelFormat("Y8"));
    // Here 15 and 16 tell the two 16-bit layouts apart. A DIB itself has 16 bits in both cases,
    // and its green bits decide.
    EXPECT_EQ(DibPixelFormat(15), FindPixelFormat("X1R5G5B5"));
    EXPECT_EQ(DibPixelFormat(16), FindPixelFormat("R5G6B5"));
    EXPECT_EQ(DibPixelFormat(24), FindPixelFormat("R8G8B8"));
    EXPECT_EQ(DibPixelFormat(32), FindPixelFormat("A8R8G8B8"));
    // 1 and 4 are bit counts a DIB can have, but no bitmap format goes with them, so such a DIB
    // has no view.
    for (int32_t bits : {0, 1, 4, 12, 48}) {
        std::string text = AbortText([&] { DibPixelFormat(bits); });
        EXPECT_TRUE(Contains(text, "'Assertion failure' (FastDIB.cpp")) << text;
    }
}

TEST(FastDIB, ViewOfAnotherBitCountFailsAndLeavesTheDibToTheCaller)
{
    auto dib = PlainDib(2, 2, 24);
    // The view is told to own the DIB, but its constructor fails, so ownership must not have
    // passed. If the DIB were freed here, the smart pointer would free it a second time.
    EXPECT_TRUE(Contains(AbortText([&] { New<TDibBitmap>(dib.get(), PixelFormatA8R8G8B8, true); }),
                         "'Pixel Formats Not Compatible'"));
    EXPECT_NE(dib->Bits(), nullptr);
    auto empty = MakeOwned<TFastDIB>();
    EXPECT_TRUE(Contains(AbortText([&] { empty->CreateBitmap(false); }), "'Assertion failure'"));
}

TEST(FastDIB, SixteenBitViewsFollowTheGreenBits)
{
    auto rgb = PlainDib(2, 1, 16);
    auto view = TOwned<TDibBitmap>(rgb->CreateBitmap(false));
    EXPECT_EQ(view->PixelFormat(), PixelFormatX1R5G5B5);
    view->FillRect({0, 0, 2, 1}, ColorOpaqueGreen);
    // Five green bits above five blue ones are bits 5 to 9, which makes 0x03E0; a sixth bit makes
    // it 0x07E0 below.
    EXPECT_EQ(rgb->Row16(0)[1], 0x03E0);

    auto fields = MakeOwned<TFastDIB>();
    // The last three arguments are the red, green and blue bit counts. A plain 16-bit DIB has five
    // bits for each, so six for green have to be asked for.
    fields->SetSizeEx(nullptr, 2, 1, 16, 5, 6, 5);
    auto view565 = TOwned<TDibBitmap>(fields->CreateBitmap(false));
    EXPECT_EQ(view565->PixelFormat(), PixelFormatR5G6B5);
    view565->FillRect({0, 0, 2, 1}, ColorOpaqueGreen);
    EXPECT_EQ(fields->Row16(0)[1], 0x07E0);
}

// The class info asks the factory for a DIB view and no other bitmap class. The caller owns the
// result, which is null for a format no DIB has. LogProgress gets null data, so it serves only to
// be compared and must not be called.
TBitmap* AskForDib(int32_t w, int32_t h, TCommonPixelFormat* format, const TBitmap* source = nullptr)
{
    return BitmapFactory(w, h, format, LogProgress, nullptr, source, &TDibBitmap::ClassInfo);
}

TEST(FastDIB, FactoryMakesDibViewsOfTheDibFormatsOnly)
{
    // The bit count alone does not decide: B8G8R8 has 24 bits like R8G8B8, but its channels lie
    // the other way round, so no bitmap is made.
    struct {
        const char* Format;
        int32_t Bits;  // 0: no bitmap
    } cases[] = {{"Y8", 8}, {"R8G8B8", 24}, {"A8R8G8B8", 32}, {"R5G6B5", 16},
                 {"X1R5G5B5", 0}, {"A8", 0}, {"B8G8R8", 0}, {"X8B8G8R8", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Format);
        TOwned<TBitmap> b(AskForDib(5, 3, FindPixelFormat(c.Format)));
        if (c.Bits == 0) {
            EXPECT_EQ(b.get(), nullptr);
            continue;
        }
        auto* view = dynamic_cast<TDibBitmap*>(b.get());
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->Dib()->BitCount(), c.Bits);
        EXPECT_EQ(view->Dib()->Height(), 3);  // bottom-up
        EXPECT_TRUE(view->OwnsDib());
        EXPECT_EQ(view->PixelFormat(), FindPixelFormat(c.Format));
        EXPECT_EQ(view->OnProgress().Code, LogProgress);
    }
    // Other classes still come from the other links.
    TOwned<TBitmap> sys(CreateSysBitmap(2, 2, PixelFormatR8G8B8));
    EXPECT_NE(dynamic_cast<TSysDirectWrapper*>(sys.get()), nullptr);
    TOwned<TBitmap> direct(BitmapFactory(2, 2, PixelFormatR8G8B8, nullptr, nullptr, nullptr, &TDirectBitmap::ClassInfo));
    EXPECT_NE(dynamic_cast<TDirectBitmap*>(direct.get()), nullptr);
}

TEST(FastDIB, FactoryFiveSixFiveDibHasItsBitFields)
{
    TOwned<TBitmap> b(AskForDib(4, 2, PixelFormatR5G6B5));
    TFastDIB* dib = dynamic_cast<TDibBitmap*>(b.get())->Dib();
    EXPECT_EQ(dib->Info().bmiHeader.biCompression, BI_BITFIELDS_VALUE);
    ExpectMasks(*dib, 0xF800, 0x07E0, 0x001F);
    EXPECT_EQ(dib->GreenBits(), 6);
    EXPECT_EQ(dib->GreenPosition(), 5);
    // Red lies above five blue and six green bits.
    EXPECT_EQ(dib->RedPosition(), 11);
    TBmp bmp = Saved(*dib);
    EXPECT_EQ(bmp.Compression(), BI_BITFIELDS_VALUE);
    // 14 bytes of file header, 40 of info header and three masks of 4 bytes put the pixels at 66.
    EXPECT_EQ(bmp.PixelOffset(), 66u);
    EXPECT_EQ(LE(bmp.Bytes, 54, 4), 0xF800u);
    EXPECT_EQ(LE(bmp.Bytes, 58, 4), 0x07E0u);
    EXPECT_EQ(LE(bmp.Bytes, 62, 4), 0x001Fu);
    // Two rows of 4 pixels at 2 bytes, 8 bytes each without a gap.
    EXPECT_EQ(bmp.Bytes.size(), 66u + 16);
}

TEST(FastDIB, FactoryCopiesTheSourceAndRefusesBadSizes)
{
    TOwned<TBitmap> source(CreateSysBitmap(3, 4, PixelFormatA8R8G8B8));
    Paint(source.get(), PositionColor);
    TOwned<TBitmap> copy(source->CreateCopy(PixelFormatR8G8B8, &TDibBitmap::ClassInfo, nullptr, nullptr));
    ASSERT_NE(dynamic_cast<TDibBitmap*>(copy.get()), nullptr);
    // The copy stores no alpha. ReadColor supplies 255 for it, which fits because the painted
    // colours are opaque.
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 3; ++x)
            EXPECT_EQ(ReadColor(copy.get(), x, y), PositionColor(x, y));

    // A bad size raises through the factory; the null result is kept for formats that have no DIB.
    EXPECT_EQ(RaisedMessage<EFastDIBError>([] { AskForDib(0, 3, PixelFormatR8G8B8); }),
              "Invalid DIB size: 0 x 3 pixels at 24 bits per pixel");
    EXPECT_EQ(RaisedMessage<EFastDIBError>([] { AskForDib(70000, 70000, PixelFormatA8R8G8B8); }),
              "DIB too large: 70000 x 70000 pixels at 32 bits per pixel");
    // An unusual depth ends in DibPixelFormat's check.
    EXPECT_TRUE(Contains(AbortText([] { AskForDib(2, 2, FindPixelFormat("R4G4B4")); }), "'Assertion failure'"));
}

// ---- BMP files --------------------------------------------------------------------------------

TEST(FastDIB, BmpFileHoldsHeaderAndBottomUpPaddedRows)
{
    auto dib = PlainDib(3, 2, 24);
    auto view = TOwned<TDibBitmap>(dib->CreateBitmap(false));
    Paint(view.get(), PositionColor);
    TBmp bmp = Saved(*dib);
    // 54 bytes of headers and two rows of 12. Checked with ASSERT, since the reads below rely on
    // the length.
    ASSERT_EQ(bmp.Bytes.size(), 78u);
    EXPECT_EQ(bmp.Bytes.substr(0, 2), "BM");
    EXPECT_EQ(bmp.FileSize(), 78u);
    EXPECT_EQ(bmp.Reserved(), 0u);
    EXPECT_EQ(bmp.PixelOffset(), 54u);
    EXPECT_EQ(bmp.HeaderSize(), 40u);
    EXPECT_EQ(bmp.Width(), 3);
    EXPECT_EQ(bmp.Height(), 2);
    EXPECT_EQ(bmp.Planes(), 1u);
    EXPECT_EQ(bmp.BitCount(), 24u);
    EXPECT_EQ(bmp.Compression(), BI_RGB_VALUE);
    EXPECT_EQ(bmp.ImageSize(), 24u);
    for (int m = 0; m < 2; ++m) {
        const std::string row = bmp.StoredRow(m, 12);
        for (int x = 0; x < 3; ++x)  // the first stored row is the bottom one
            EXPECT_EQ(LE(row, 3 * x, 3), PositionColor(x, 1 - m) & 0xFFFFFF) << m << " " << x;
        // Three pixels fill 9 of the 12 bytes, and the rest of the stored row has to be zero.
        EXPECT_EQ(row.substr(9), std::string(3, '\0'));
    }
}

TEST(FastDIB, BmpFileOfAPaletteDibCarriesTheWholeTable)
{
    auto dib = PlainDib(10, 10, 8);
    for (int i = 0; i < 256; ++i)
        dib->Colors()[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0};
    // The factor 7 makes neighbouring bytes differ, the padding included, so rows shifted or cut
    // in the file would show in the comparison.
    for (uint32_t i = 0; i < dib->ImageSize(); ++i)
        dib->Bits()[i] = uint8_t(i * 7);
    TBmp bmp = Saved(*dib);
    // 256 colours of 4 bytes follow the 54 header bytes: 54 + 1024 = 1078. At 4 bits the table has
    // 16 colours and takes 64 bytes.
    EXPECT_EQ(bmp.PixelOffset(), 1078u);
    EXPECT_EQ(bmp.FileSize(), 1078u + 120);
    ASSERT_EQ(bmp.Bytes.size(), 1078u + 120);
    EXPECT_EQ(bmp.Bytes.substr(54, 1024), std::string(reinterpret_cast<const char*>(dib->Colors()), 1024));
    EXPECT_EQ(bmp.Bytes.substr(1078), Memory(*dib));

    dib->SetSize(9, 2, 4);
    EXPECT_EQ(Saved(*dib).PixelOffset(), 54u + 64);
}

TEST(FastDIB, ShortWritesRaise)
{
    auto dib = PlainDib(3, 2, 24);
    // The budgets lie at the seams of the 78-byte file: nothing at all, one byte short of the file
    // header, just behind it, one short of both headers, just behind those, and one short of the
    // end. A short write has to raise wherever it happens.
    for (int64_t budget : {0, 13, 14, 53, 54, 77}) {
        auto s = MakeOwned<TProbeStream>();
        s->WriteBudget = budget;
        EXPECT_EQ(Raised([&] { dib->SaveToStream(*s); }), "EStreamWriteError: Tarvel Exception: \"EStreamWriteError\"")
            << budget;
    }
    auto s = MakeOwned<TProbeStream>();
    s->WriteBudget = 78;
    EXPECT_EQ(Raised([&] { dib->SaveToStream(*s); }), "(none)");
}

TEST(FastDIB, SaveToFileOverwritesWithTheStreamBytes)
{
    TTestFolder folder;
    const std::u16string name = folder / u"picture.bmp";
    // Longer than the 78 bytes to be saved, so a file that was overwritten but not shortened would
    // keep a tail of x and fail the comparison.
    WriteWholeFile(name, std::string(500, 'x'));
    auto dib = PlainDib(3, 2, 24);
    dib->Bits()[4] = 0x44;
    dib->SaveToFile(name);
    EXPECT_EQ(ReadWholeFile(name), Saved(*dib).Bytes);
    // A missing folder is not created; opening the file raises.
    EXPECT_THROW(dib->SaveToFile(folder / u"missing\\picture.bmp"), EFileOpenError);
}

// ---- headers and copies ----------------------------------------------------------------------

TEST(FastDIB, HeaderOfAnRleFileGivesAnExpandedPaletteDib)
{
    // RLE describes how the file packs its pixels, not how the DIB keeps them. The DIB gets plain
    // rows large enough for the expanded picture, and its own header must say so, or a saved copy
    // would announce packed data.
    TBitmapInfo info = Header(5, 3, 4, BI_RLE4_VALUE, 16);
    for (int i = 0; i < 16; ++i)
        info.bmiColors[i] = {uint8_t(i), uint8_t(2 * i), uint8_t(3 * i), 0};
    auto dib = PlainDib(1, 1, 24);
    dib->SetSizeFromHeader(info);
    EXPECT_EQ(dib->BitCount(), 4);
    EXPECT_EQ(dib->Width(), 5);
    EXPECT_EQ(dib->Stride(), 4);
    EXPECT_EQ(dib->Info().bmiHeader.biCompression, BI_RGB_VALUE);
    // The entries are written as blue, green, red, so red is the third value, 3 * 15.
    EXPECT_EQ(dib->Colors()[15].rgbRed, 45);
    TBmp bmp = Saved(*dib);
    EXPECT_EQ(bmp.ColorsUsed(), 16u);
    EXPECT_EQ(bmp.PixelOffset(), 54u + 64);
    EXPECT_EQ(bmp.Bytes.size(), 54u + 64 + 12);
}

TEST(FastDIB, HeaderNamingMoreColoursThanTheTableHoldsIsCut)
{
    auto dib = PlainDib(1, 1, 24);
    dib->SetSizeFromHeader(Header(4, 2, 8, BI_RGB_VALUE, 100000));
    // 8 bits can name 256 colours. If the 100000 were kept, saving would have to write far more
    // entries than the table has.
    EXPECT_EQ(dib->Info().bmiHeader.biClrUsed, 256u);
    TBmp bmp = Saved(*dib);
    EXPECT_EQ(bmp.ColorsUsed(), 256u);
    EXPECT_EQ(bmp.PixelOffset(), 1078u);
    EXPECT_EQ(bmp.Bytes.size(), 1078u + 8);
}

TEST(FastDIB, BitFieldHeaderGivesTheMasksBitCounts)
{
    struct {
        uint16_t Bits;
        uint32_t Red, Green, Blue;
        uint8_t R, G, B;
    } cases[] = {{16, 0xF800, 0x07E0, 0x001F, 5, 6, 5},
                 {16, 0x7C00, 0x03E0, 0x001F, 5, 5, 5},
                 {32, 0xFF0000, 0xFF00, 0xFF, 8, 8, 8},
                 {32, 0x3FF00000, 0x000FFC00, 0x3FF, 10, 10, 10}};
    // The bit count of a channel is the number of ones in its mask: 0x07E0 has six and 0x3FF00000
    // has ten.
    for (const auto& c : cases) {
        TBitmapInfo info = Header(3, 3, c.Bits, BI_BITFIELDS_VALUE);
        SetMasks(info, c.Red, c.Green, c.Blue);
        auto dib = MakeOwned<TFastDIB>();
        dib->SetUseSection(false);
        dib->SetSizeFromHeader(info);
        EXPECT_EQ(dib->RedBits(), c.R);
        EXPECT_EQ(dib->GreenBits(), c.G);
        EXPECT_EQ(dib->BlueBits(), c.B);
        // Blue lies lowest and green above it, so red begins at their sum: 5 + 6 = 11 for the
        // first case, 10 + 10 = 20 for the last.
        EXPECT_EQ(dib->RedPosition(), c.B + c.G);
        EXPECT_EQ(dib->Info().bmiHeader.biCompression, BI_BITFIELDS_VALUE);
        ExpectMasks(*dib, c.Red, c.Green, c.Blue);
    }
}

TEST(FastDIB, CopyTakesHeaderTableAndOnRequestThePixels)
{
    auto source = PlainDib(5, -3, 8);
    for (int i = 0; i < 256; ++i)
        source->Colors()[i] = {uint8_t(i), 1, 2, 0};
    for (uint32_t i = 0; i < source->ImageSize(); ++i)
        source->Bits()[i] = uint8_t(i + 1);
    for (bool pixels : {true, false}) {
        auto copy = PlainDib(2, 2, 32);
        copy->CopyFrom(source.get(), pixels);
        // Compares the whole structure at once, so the negative height and all 256 colours have to
        // arrive too.
        EXPECT_EQ(std::memcmp(&copy->Info(), &source->Info(), sizeof(TBitmapInfo)), 0);
        EXPECT_NE(copy->Bits(), source->Bits());
        // Without the pixels the copy still gets memory of the right size, and it is zeroed.
        EXPECT_EQ(Memory(*copy), pixels ? Memory(*source) : std::string(source->ImageSize(), '\0'));
    }
    auto rgb16 = PlainDib(2, 2, 16);
    auto copy = PlainDib(2, 2, 32);
    copy->CopyFrom(rgb16.get(), false);
    // Plain 16-bit sources have five green bits and no bit fields; the copy must not turn into the
    // other 16-bit kind.
    EXPECT_EQ(copy->Info().bmiHeader.biCompression, BI_RGB_VALUE);
    EXPECT_EQ(copy->GreenBits(), 5);

    auto empty = MakeOwned<TFastDIB>();
    // An empty source empties the target as well; its former pixels do not stay.
    copy->CopyFrom(empty.get(), true);
    EXPECT_EQ(copy->Bits(), nullptr);
    EXPECT_EQ(copy->Width(), 0);
}

// ---- run-length data ---------------------------------------------------------------------

constexpr uint8_t Fresh = 0xEE;

// The memory rows after expanding the data into a DIB of the size and bits
// whose memory was all Fresh.
std::vector<std::string> Expanded(int32_t w, int32_t h, int32_t bits, std::vector<uint8_t> data)
{
    auto dib = PlainDib(w, h, bits);
    // Bytes the decoder leaves alone keep this value, so the results show what was skipped as well
    // as what was written.
    std::memset(dib->Bits(), Fresh, dib->ImageSize());
    // The other depth is taken to be 4; any other bit count would fail the decoder's check.
    if (bits == 8)
        dib->DecodeRLE8(data);
    else
        dib->DecodeRLE4(data);
    std::vector<std::string> rows;
    for (int32_t i = 0; i < h; ++i) {
        std::ostringstream s;
        // Runs over the whole stride, so a pixel written into the padding at the end of a row
        // would show as well.
        for (int32_t k = 0; k < dib->Stride(); ++k)
            s << (k ? " " : "") << std::hex << int(dib->Row(i)[k]);
        rows.push_back(s.str());
    }
    return rows;
}

using TRows = std::vector<std::string>;

TEST(FastDIB, Rle8ExpandsRunsLiteralsAndMovesWithinTheRows)
{
    const TRows none = {"ee ee ee ee", "ee ee ee ee", "ee ee ee ee"};
    struct {
        const char* Name;
        // A count above 0 and a value make a run. After a 0 comes a code: 0 ends the row, 1 ends
        // the picture, 2 moves by the next two bytes, columns and then rows, and 3 or more
        // announces that many literal pixels, padded to an even number of bytes. So 0, 2, 1, 1, 1,
        // 0x55 moves one column and one row on and writes 55 at column 1 of row 1.
        std::vector<uint8_t> Data;
        // The rows in memory order, the fourth byte of each being padding. Data that leads outside
        // the 3 x 3 pixels or breaks off early writes what fits and raises nothing; the end of a
        // row brings even a far-off column back to 0.
        TRows Rows;
    } cases[] = {
        {"runs and end of row", {3, 0x11, 0, 0, 2, 0x22, 0, 1}, {"11 11 11 ee", "22 22 ee ee", "ee ee ee ee"}},
        {"a run past the row end stops there", {5, 0x11, 0, 1}, {"11 11 11 ee", "ee ee ee ee", "ee ee ee ee"}},
        {"odd literal with its pad byte", {0, 3, 0xA, 0xB, 0xC, 0, 0, 0, 1, 0x44, 0, 1},
         {"a b c ee", "44 ee ee ee", "ee ee ee ee"}},
        {"literal past the row end", {0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 1, 0x99},
         {"1 2 3 ee", "99 ee ee ee", "ee ee ee ee"}},
        {"delta", {0, 2, 1, 1, 1, 0x55, 0, 1}, {"ee ee ee ee", "ee 55 ee ee", "ee ee ee ee"}},
        {"delta below the last row", {0, 2, 0, 5, 1, 0x66, 0, 1}, none},
        {"delta far right", {0, 2, 255, 0, 1, 0x66, 0, 0, 1, 0x77}, {"ee ee ee ee", "77 ee ee ee", "ee ee ee ee"}},
        {"rows past the last", {1, 0x11, 0, 0, 1, 0x22, 0, 0, 1, 0x33, 0, 0, 1, 0x44, 0, 0, 1, 0x55},
         {"11 ee ee ee", "22 ee ee ee", "33 ee ee ee"}},
        {"end of picture", {1, 0x11, 0, 1, 1, 0x22}, {"11 ee ee ee", "ee ee ee ee", "ee ee ee ee"}},
        {"no data", {}, none},
        {"ends inside a run", {2}, none},
        {"ends inside a delta", {0, 2, 1}, none},
        {"ends inside a literal", {0, 4, 0xA, 0xB}, {"a b ee ee", "ee ee ee ee", "ee ee ee ee"}},
        {"ends without end of picture", {1, 0x77}, {"77 ee ee ee", "ee ee ee ee", "ee ee ee ee"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Expanded(3, 3, 8, c.Data), c.Rows) << c.Name;
}

TEST(FastDIB, Rle4ExpandsNibblesHighFirst)
{
    struct {
        const char* Name;
        // Counts are pixels, two to a byte. The run 5, 0x12 gives 1 2 1 2 1, that is 12 12 and a 1
        // in the high nibble, while the low one keeps its e. Three literal pixels take 2 bytes and
        // need no pad; five take 3 bytes and one pad byte. Column 3 is a low nibble, so the delta
        // case leaves e7.
        std::vector<uint8_t> Data;
        TRows Rows;
    } cases[] = {
        {"run alternates the nibbles", {5, 0x12, 0, 1}, {"12 12 1e ee", "ee ee ee ee"}},
        {"a run past the row end stops there", {9, 0x34, 0, 1}, {"34 34 3e ee", "ee ee ee ee"}},
        {"literal of two bytes", {0, 3, 0xAB, 0xC0, 0, 0, 2, 0x56, 0, 1}, {"ab ce ee ee", "56 ee ee ee"}},
        {"literal of three bytes and a pad", {0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 1, 0x70, 0, 1}, {"12 34 5e ee", "7e ee ee ee"}},
        {"delta to an odd pixel", {0, 2, 3, 1, 1, 0x70, 0, 1}, {"ee ee ee ee", "ee e7 ee ee"}},
        {"ends inside a literal", {0, 4, 0x12}, {"12 ee ee ee", "ee ee ee ee"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Expanded(5, 2, 4, c.Data), c.Rows) << c.Name;
}

TEST(FastDIB, RleIntoAnotherBitCountFailsTheCheck)
{
    auto dib = PlainDib(3, 3, 1);
    const std::vector<uint8_t> data = {3, 0x11};
    EXPECT_TRUE(Contains(AbortText([&] { dib->DecodeRLE8(data); }), "'Assertion failure'"));
    EXPECT_TRUE(Contains(AbortText([&] { dib->DecodeRLE4(data); }), "'Assertion failure'"));
    // An empty DIB has no pixels to decode into and fails the same check instead of writing
    // through a null pointer.
    auto empty = MakeOwned<TFastDIB>();
    EXPECT_TRUE(Contains(AbortText([&] { empty->DecodeRLE8(data); }), "'Assertion failure'"));
}

// ---- the processor --------------------------------------------------------------------------

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
// The first processor's fields as Linux reports them.
std::map<std::string, std::string> LinuxCpuInfo()
{
    std::map<std::string, std::string> fields;
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    // An empty line ends the entry of the first processor. If the file cannot be read the loop
    // does not run and the map stays empty, which makes the test skip itself.
    while (std::getline(in, line) && !line.empty()) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        // Drops the blanks and tabs between the name and the colon, so "model", two tabs and a
        // colon give the key "model".
        std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
        // The value begins after the colon and one space. The length is tested first because
        // substr throws when its start lies beyond the end, as for a line that ends with the
        // colon.
        fields[key] = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
    }
    return fields;
}

TEST(FastDIB, CpuInfoAgreesWithTheOperatingSystem)
{
    auto fields = LinuxCpuInfo();
    if (fields.empty())
        GTEST_SKIP() << "no /proc/cpuinfo";
    EXPECT_EQ(CpuInfo.Vendor, fields["vendor_id"]);
    const int family = std::stoi(fields["cpu family"]);
    // CpuInfo holds the processor's basic 4-bit family, while Linux adds the extended part once
    // that is 15: its 23 is 15 + 8 and has to compare as 15. The model is likewise cut to its low
    // four bits, so 85 (0x55) compares as 5.
    EXPECT_EQ(CpuInfo.Family, family >= 15 ? 15 : family);
    EXPECT_EQ(CpuInfo.Model, std::stoi(fields["model"]) & 0xF);
    std::set<std::string> flags;
    std::istringstream words(fields["flags"]);
    for (std::string w; words >> w;)
        flags.insert(w);
    const std::pair<const char*, uint32_t> named[] = {{"cmov", cfCMOV}, {"mmx", cfMMX},       {"mmxext", cfMMXExt},
                                                      {"sse", cfSSE},   {"sse2", cfSSE2},     {"3dnow", cf3DNow},
                                                      {"3dnowext", cf3DNowExt}};
    // Compared both ways: a feature claimed without the flag fails just as a flag without the
    // feature does.
    for (auto [flag, feature] : named)
        EXPECT_EQ((CpuInfo.Features & feature) != 0, flags.count(flag) != 0) << flag;
    EXPECT_GE(CpuInfo.ProcessorCount, 1u);
}
#endif

}  // namespace
