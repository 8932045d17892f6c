// Writes the seeds of fuzz/corpus/kivBitmapLoader, fuzz/corpus/SysGfxLoader
// and fuzz/corpus/winJpegLoader:
//   build/host/tools/imageseeds/imageseeds fuzz/corpus
// Every file is made here, from the tests' writers: small pictures of each
// layout the readers take, and a few damaged ones.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "KivLib/Graphics/BmpTestSupport.h"
#include "KivLib/Graphics/JpegTestSupport.h"
#include "support/StreamTestSupport.h"

using namespace bmptest;
using namespace jpegtest;

namespace {

// Set once by main before any seeds are written; Write puts every folder beneath it.
std::filesystem::path Root;

void Write(const std::string& folder, const std::string& name, const std::string& bytes)
{
    const std::filesystem::path dir = Root / folder;
    std::filesystem::create_directories(dir);
    // Binary keeps the bytes as they are on every platform, and a seed of the same name is
    // replaced.
    std::ofstream(dir / name, std::ios::binary) << bytes;
}

uint32_t Colour(int32_t x, int32_t y)
{
    // Gives neighbouring pixels different colours: (2, 1) is 80, 30, 60. Channels are not masked,
    // so x may go up to 6 and y up to 8 before one overflows its byte.
    return uint32_t(x * 40) << 16 | uint32_t(y * 30) << 8 | uint32_t((x ^ y) * 20);
}

// Fills the palette with 2 to the power of bits entries, entry 2 being 060A0E. The pixels are
// taken as given, so the caller must pad the rows or run-length encode them to suit the
// compression.
TBmpSpec Palette(uint16_t bits, int32_t w, int32_t h, std::string pixels, uint32_t compression = 0)
{
    TBmpSpec s;
    s.Width = w;
    s.Height = h;
    s.Bits = bits;
    s.Compression = compression;
    for (uint32_t i = 0; i < (1u << bits); ++i)
        s.Palette.push_back(0x030507 * i);
    s.Pixels = std::move(pixels);
    return s;
}

void BmpSeeds()
{
    const std::string folder = "kivBitmapLoader";
    Write(folder, "24-bottom-up", Bmp24(3, 2, Colour));
    TBmpSpec top;
    top.Width = 2;
    // A negative height marks a BMP whose rows run from the top down.
    top.Height = -2;
    top.Pixels = StoredRows({Bgr({1, 2}), Bgr({3, 4})});
    Write(folder, "24-top-down", MakeBmp(top));
    // Ten pixels need two bytes, and each row is padded to four. The first row sets pixels 1 and
    // 8, the latter in the second byte.
    Write(folder, "1-bit-width-10", MakeBmp(Palette(1, 10, 2, Bytes({0x40, 0x80, 0, 0, 0xFF, 0xC0, 0, 0}))));
    Write(folder, "4-bit", MakeBmp(Palette(4, 3, 1, Bytes({0x2F, 0x70, 0, 0}))));
    TBmpSpec three = Palette(8, 4, 1, Bytes({0, 1, 2, 3}));
    // Only indexes 0 to 2 have a colour now, while the last pixel still says 3.
    three.Palette.resize(3);
    three.ColorsUsed = 3;
    Write(folder, "8-bit-three-colours", MakeBmp(three));
    TBmpSpec s555;
    s555.Width = 2;
    s555.Bits = 16;
    // The pixels are 0x1234 and 0xABCD, low byte first; the second has the top bit set, which 555
    // does not use.
    s555.Pixels = Bytes({0x34, 0x12, 0xCD, 0xAB});
    Write(folder, "16-bit-555", MakeBmp(s555));
    TBmpSpec s565 = s555;
    // Compression 3 means that the channel masks are given: five, six and five bits over the same
    // pixel bytes.
    s565.Compression = 3;
    s565.Masks = {0xF800, 0x7E0, 0x1F};
    Write(folder, "16-bit-565", MakeBmp(s565));
    TBmpSpec argb;
    argb.Width = 2;
    argb.Bits = 32;
    argb.Pixels = Bytes({1, 2, 3, 0, 4, 5, 6, 0x80});
    Write(folder, "32-bit", MakeBmp(argb));
    // A run of three, a line end, three literal pixels with a padding byte, then a move by one
    // column and one row. That move reaches x = 4, so the last run starts beyond the four pixel
    // row.
    Write(folder, "rle8", MakeBmp(Palette(8, 4, 3, Bytes({3, 5, 0, 0, 0, 3, 7, 8, 9, 0, 0, 2, 1, 1, 2, 6, 0, 1}), 1)));
    // The first run alternates 3 and C over five pixels. The literal five take three bytes, so a
    // padding byte follows.
    Write(folder, "rle4", MakeBmp(Palette(4, 5, 2, Bytes({5, 0x3C, 0, 0, 0, 5, 0x12, 0x34, 0x50, 0, 0, 1}), 2)));
    std::string cut = Bmp24(4, 4, Colour);
    cut.resize(cut.size() - 9);
    // Offset 2 is the low byte of the file size, made to agree with the shortened data; the
    // picture is small enough for one byte to hold it.
    cut[2] = char(cut.size());
    Write(folder, "24-cut-off", cut);
    TBmpSpec v5 = Palette(8, 2, 1, Bytes({1, 0, 0, 0}));
    v5.HeaderSize = 124;
    Write(folder, "v5-header", MakeBmp(v5));
}

std::string GfxString(const std::string& s)
{
    // The length goes first in 16 bits, so a text may have at most 65535 bytes.
    std::string out;
    Put16(out, uint32_t(s.size()));
    return out + s;
}

std::string Gfx(const std::string& width, const std::string& height, const std::string& payload,
                const std::string& extra = "")
{
    std::string out = "KVGF";
    const bool withExtra = !extra.empty();
    // The number of name and value pairs that follow, so it must change with the fields below.
    Put16(out, withExtra ? 5 : 4);
    out += GfxString("File") + GfxString("picture.png") + GfxString("Width") + GfxString(width) +
           GfxString("Height") + GfxString(height) + GfxString("OriginalSize") + GfxString("99");
    // A second Width after the first, with another value, to exercise a reader on a repeated
    // field.
    if (withExtra)
        out += GfxString("Width") + GfxString(extra);
    return out + payload;
}

void GfxSeeds()
{
    const std::string folder = "SysGfxLoader";
    // The -15 is zlib's window setting for raw deflate, without its header and checksum.
    Write(folder, "24-bit", Gfx("3", "2", Deflate(Bmp24(3, 2, Colour), -15)));
    TBmpSpec argb;
    argb.Width = 2;
    argb.Height = 2;
    argb.Bits = 32;
    argb.Pixels = Bytes({1, 2, 3, 0, 4, 5, 6, 0x80, 7, 8, 9, 255, 10, 11, 12, 40});
    Write(folder, "32-bit-repeated-field", Gfx("2", "2", Deflate(MakeBmp(argb), -15), "77"));
    Write(folder, "rle8", Gfx("4", "3", Deflate(MakeBmp(Palette(8, 4, 3, Bytes({4, 1, 0, 0, 4, 2, 0, 1}), 1)), -15)));
    Write(folder, "not-deflate", Gfx("5", "4", "this is not deflate data"));
}

void JpegSeeds()
{
    const std::string folder = "winJpegLoader";
    TJpegSpec base;
    base.Width = 24;
    base.Height = 16;
    base.Quality = 75;
    Write(folder, "baseline", Compress(base, PhotoLike));
    // Each variant starts as a copy of base and changes one setting, so the seeds differ in that
    // feature alone.
    TJpegSpec progressive = base;
    progressive.Progressive = true;
    Write(folder, "progressive", Compress(progressive, PhotoLike));
    TJpegSpec grey = base;
    grey.Grey = true;
    // The largest value is 23 * 9 + 15 = 222, so the grey level stays in the lowest byte.
    Write(folder, "grey", Compress(grey, [](int32_t x, int32_t y) { return uint32_t(x * 9 + y); }));
    TJpegSpec full = base;
    full.Subsampled = false;
    Write(folder, "no-subsampling", Compress(full, PhotoLike));
    std::string cut = Compress(base, PhotoLike);
    // Keeps the first three quarters, so the data stops before the end marker.
    cut.resize(cut.size() * 3 / 4);
    Write(folder, "cut-off", cut);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: imageseeds CORPUS_FOLDER\n");
        return 2;
    }
    Root = argv[1];
    BmpSeeds();
    GfxSeeds();
    JpegSeeds();
    return 0;
}
