#include "KivLib/Graphics/kivBitmapLoader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "KivLib/Graphics/SysPixelFormat.h"
#include "KivLib/Graphics/kivImage.h"
#include "KivLib/zuExceptions.h"

namespace {

// The run-length reader takes its data in pieces of this size.
constexpr int32_t RleReadPiece = 65536;

// The escape codes after a count byte of 0.
constexpr uint8_t RleEndOfRow = 0;
constexpr uint8_t RleEndOfPicture = 1;
constexpr uint8_t RleDelta = 2;

uint16_t Word(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t Cardinal(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The two headers as the file holds them.
struct TBmpHeaders {
    uint16_t Type = 0;
    uint32_t FileSize = 0;
    uint32_t PixelOffset = 0;
    TBitmapInfoHeader Info;
};

TBmpHeaders ParseHeaders(const uint8_t* p)
{
    TBmpHeaders h;
    h.Type = Word(p);
    h.FileSize = Cardinal(p + 2);
    h.PixelOffset = Cardinal(p + 10);
    const uint8_t* i = p + BmpFileHeaderSize;
    h.Info.biSize = Cardinal(i);
    h.Info.biWidth = int32_t(Cardinal(i + 4));
    h.Info.biHeight = int32_t(Cardinal(i + 8));
    h.Info.biPlanes = Word(i + 12);
    h.Info.biBitCount = Word(i + 14);
    h.Info.biCompression = Cardinal(i + 16);
    h.Info.biSizeImage = Cardinal(i + 20);
    h.Info.biClrUsed = Cardinal(i + 32);
    return h;
}

enum class TPixelKind { Palette, Direct, Rle };

// How the reader goes about one file, decided from the headers alone.
struct TBmpPlan {
    TPixelKind Kind = TPixelKind::Direct;
    // The format before the masks of a 16-bit BI_BITFIELDS file are read.
    TCommonPixelFormat* Format = nullptr;
    bool ReadMasks = false;
    int32_t Bits = 0;
    int32_t Width = 0;
    int32_t Rows = 0;
    bool TopDown = false;
    // Bytes from one stored row to the next, and the bytes a row's pixels
    // take (palette rows: packed indices; direct rows: pixel values).
    int64_t Stride = 0;
    int64_t RowBytes = 0;
};

// Steps 3 and 4 of reading as far as the headers decide them, with every
// size bounded; false for a header the reader refuses.
bool PlanBmp(const TBmpHeaders& h, TBmpPlan& plan)
{
    const TBitmapInfoHeader& info = h.Info;
    const uint32_t compression = info.biCompression;
    if (h.Type != BmpFileType || info.biSize < BitmapInfoHeaderSize)
        return false;
    if ((info.biBitCount == 0 && compression != BI_JPEG_VALUE && compression != BI_PNG_VALUE) ||
        info.biWidth <= 0 || info.biHeight == 0 || info.biPlanes != 1 || compression > BI_PNG_VALUE)
        return false;

    plan.Bits = info.biBitCount;
    plan.Width = info.biWidth;
    // 64-bit: the height may be -2^31.
    const int64_t rows = info.biHeight < 0 ? -int64_t(info.biHeight) : int64_t(info.biHeight);
    plan.TopDown = info.biHeight < 0;
    switch (plan.Bits) {
    case 1:
    case 4:
    case 8:
        plan.Format = PixelFormatR8G8B8;
        if (compression == BI_RLE8_VALUE || compression == BI_RLE4_VALUE) {
            if ((compression == BI_RLE8_VALUE) != (plan.Bits == 8) ||
                (compression == BI_RLE4_VALUE) != (plan.Bits == 4))
                return false;
            plan.Kind = TPixelKind::Rle;
        } else {
            plan.Kind = TPixelKind::Palette;
        }
        break;
    case 16:
        if (compression == BI_RGB_VALUE)
            plan.Format = PixelFormatX1R5G5B5;
        else if (compression == BI_BITFIELDS_VALUE)
            plan.ReadMasks = true;
        else
            return false;
        break;
    case 24:
        if (compression == BI_RLE8_VALUE || compression == BI_RLE4_VALUE)
            return false;
        plan.Format = PixelFormatR8G8B8;
        break;
    case 32:
        if (compression != BI_RGB_VALUE && compression != BI_BITFIELDS_VALUE)
            return false;
        plan.Format = PixelFormatA8R8G8B8;
        break;
    default:
        return false;
    }

    // The bitmap (and for run-length data the index buffer of one byte per
    // pixel) must be one a bitmap can have.
    const int64_t outBytes = plan.Bits == 16 ? 2 : (plan.Bits == 32 ? 4 : 3);
    const int64_t pixels = int64_t(plan.Width) * rows;
    if (rows > MaxBitmapBytes || pixels > MaxBitmapBytes / outBytes)
        return false;
    plan.Rows = int32_t(rows);
    plan.Stride = (int64_t(plan.Bits) * plan.Width + 31) / 32 * 4;
    plan.RowBytes = plan.Kind == TPixelKind::Palette ? (int64_t(plan.Bits) * plan.Width + 7) / 8
                                                     : int64_t(plan.Width) * (plan.Bits / 8);
    return true;
}

// Puts the stream back to where reading started unless released.
class TPositionRestore {
public:
    TPositionRestore(TStream& stream, int64_t position) : FStream(&stream), FPosition(position) {}
    ~TPositionRestore()
    {
        if (FStream)
            RestoreLoaderPosition(*FStream, FPosition);
    }
    TPositionRestore(const TPositionRestore&) = delete;
    TPositionRestore& operator=(const TPositionRestore&) = delete;
    void Release() { FStream = nullptr; }

private:
    TStream* FStream;
    int64_t FPosition;
};

bool ReadExactly(TStream& stream, uint8_t* buffer, int32_t count)
{
    return stream.ReadBuf(std::span<uint8_t>(buffer, size_t(count)), count) == count;
}

// Moves to the position when it lies within the stream's data; false (the
// position unchanged) past its end, where some streams refuse to go.
bool SeekWithin(TStream& stream, int64_t position)
{
    if (position > stream.GetSize())
        return false;
    stream.SetPosition(position);
    return true;
}

// The data of the run-length decoders, read from the stream in pieces.
class TByteSource {
public:
    explicit TByteSource(TStream& stream) : FStream(stream), FBuffer(size_t(RleReadPiece)) {}

    // False at the end of the data.
    bool Next(uint8_t& value)
    {
        if (FAt == FEnd) {
            FEnd = FStream.ReadBuf(FBuffer, RleReadPiece);
            FAt = 0;
            if (FEnd <= 0) {
                FEnd = 0;
                return false;
            }
        }
        value = FBuffer[size_t(FAt++)];
        return true;
    }
    bool Skip(int32_t count)
    {
        uint8_t dummy;
        for (int32_t i = 0; i < count; ++i)
            if (!Next(dummy))
                return false;
        return true;
    }

private:
    TStream& FStream;
    TDynByteArray FBuffer;
    int32_t FAt = 0;
    int32_t FEnd = 0;
};

template <int Bits>
bool DecodeBmpRle(TStream& stream, std::span<uint8_t> indices, int32_t width, int32_t rows)
{
    KivAssert(width >= 0 && rows >= 0 && int64_t(width) * rows <= int64_t(indices.size()));
    TByteSource data(stream);
    const int64_t size = int64_t(width) * rows;
    // Kept in 64 bits: deltas may move far past the buffer before the next
    // block is refused.
    int64_t x = 0;
    int64_t row = 0;
    auto fits = [&](int64_t count) { return row < rows && row * width + x + count <= size; };
    while (row < rows) {
        uint8_t count;
        if (!data.Next(count))
            return false;
        if (count > 0) {
            uint8_t value;
            if (!data.Next(value) || !fits(count))
                return false;
            uint8_t* out = indices.data() + row * width + x;
            if constexpr (Bits == 8) {
                std::memset(out, value, count);
            } else {
                const uint8_t nibbles[2] = {uint8_t(value >> 4), uint8_t(value & 0x0F)};
                for (int32_t i = 0; i < count; ++i)
                    out[i] = nibbles[i & 1];
            }
            x += count;
            continue;
        }
        uint8_t escape;
        if (!data.Next(escape))
            return false;
        if (escape == RleEndOfRow) {
            x = 0;
            ++row;
        } else if (escape == RleEndOfPicture) {
            return true;
        } else if (escape == RleDelta) {
            uint8_t dx, dy;
            if (!data.Next(dx) || !data.Next(dy))
                return false;
            x += dx;
            row += dy;
        } else {
            // A literal block of escape pixels, padded to an even number of
            // bytes in the data.
            if (!fits(escape))
                return false;
            uint8_t* out = indices.data() + row * width + x;
            const int32_t bytes = Bits == 8 ? escape : (escape + 1) / 2;
            for (int32_t i = 0; i < bytes; ++i) {
                uint8_t value;
                if (!data.Next(value))
                    return false;
                if constexpr (Bits == 8) {
                    out[i] = value;
                } else {
                    out[2 * i] = uint8_t(value >> 4);
                    if (2 * i + 1 < escape)
                        out[2 * i + 1] = uint8_t(value & 0x0F);
                }
            }
            if ((bytes & 1) && !data.Skip(1))
                return false;
            x += escape;
        }
    }
    return true;
}

using TColorTable = std::array<TFColor, 256>;

// The colour table at the stream's position: n entries of 4 bytes, n the
// colours used, or 2^bits when that is 0 or more; the rest black.
bool ReadColorTable(TStream& stream, uint32_t colorsUsed, int32_t bits, TColorTable& table)
{
    table.fill(FColorBlack);
    const uint32_t full = 1u << bits;
    const uint32_t n = colorsUsed == 0 || colorsUsed > full ? full : colorsUsed;
    uint8_t entries[256 * 4];
    if (!ReadExactly(stream, entries, int32_t(n * 4)))
        return false;
    for (uint32_t i = 0; i < n; ++i)
        table[i] = {entries[4 * i], entries[4 * i + 1], entries[4 * i + 2]};
    return true;
}

// The format of a 16-bit BI_BITFIELDS file from its three masks; nil for
// masks of any other layout.
TCommonPixelFormat* FormatOfMasks(const uint8_t* masks)
{
    const uint32_t red = Cardinal(masks);
    const uint32_t green = Cardinal(masks + 4);
    const uint32_t blue = Cardinal(masks + 8);
    if (red == Mask555Red && green == Mask555Green && blue == Mask16Blue)
        return PixelFormatX1R5G5B5;
    if (red == Mask565Red && green == Mask565Green && blue == Mask16Blue)
        return PixelFormatR5G6B5;
    return nullptr;
}

uint8_t* BitmapRow(TDirectBitmap* bitmap, const TBmpPlan& plan, int64_t fileRow)
{
    const int32_t y = plan.TopDown ? int32_t(fileRow) : int32_t(plan.Rows - 1 - fileRow);
    return GetPixelAddress(bitmap, 0, y);
}

// One packed row of 1-, 4- or 8-bit indices through the colour table.
void ExpandPaletteRow(const uint8_t* packed, int32_t bits, int32_t width, const TColorTable& table, TFColor* out)
{
    switch (bits) {
    case 8:
        for (int32_t x = 0; x < width; ++x)
            out[x] = table[packed[x]];
        break;
    case 4:
        for (int32_t x = 0; x < width; ++x)
            out[x] = table[(packed[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F];
        break;
    default:
        for (int32_t x = 0; x < width; ++x)
            out[x] = table[(packed[x >> 3] >> (7 - (x & 7))) & 1];
        break;
    }
}

TOwned<TDirectBitmap> NewBitmap(const TBmpPlan& plan)
{
    return MakeOwned<TDirectBitmap>(plan.Width, plan.Rows, plan.Format);
}

TOwned<TDirectBitmap> ReadPaletteRows(TStream& stream, int64_t pixelStart, const TBmpPlan& plan,
                                      const TColorTable& table)
{
    // A short row fails the picture: when the stream cannot hold the last
    // row there is nothing to allocate for.
    const int64_t end = pixelStart + (plan.Rows - 1) * plan.Stride + plan.RowBytes;
    if (stream.GetSize() < end)
        return nullptr;
    TOwned<TDirectBitmap> bitmap = NewBitmap(plan);
    TDynByteArray packed(size_t(plan.RowBytes));
    for (int64_t m = 0; m < plan.Rows; ++m) {
        if (!SeekWithin(stream, pixelStart + m * plan.Stride) ||
            !ReadExactly(stream, packed.data(), int32_t(plan.RowBytes)))
            return nullptr;
        ExpandPaletteRow(packed.data(), plan.Bits, plan.Width, table,
                         reinterpret_cast<TFColor*>(BitmapRow(bitmap.get(), plan, m)));
    }
    return bitmap;
}

TOwned<TDirectBitmap> ReadDirectRows(TStream& stream, int64_t pixelStart, const TBmpPlan& plan)
{
    TOwned<TDirectBitmap> bitmap = NewBitmap(plan);
    const int32_t rowBytes = int32_t(plan.RowBytes);
    // A short read leaves the rest of the row, and the rows after it, zero.
    for (int64_t m = 0; m < plan.Rows; ++m) {
        if (!SeekWithin(stream, pixelStart + m * plan.Stride))
            break;
        uint8_t* row = BitmapRow(bitmap.get(), plan, m);
        if (stream.ReadBuf(std::span<uint8_t>(row, size_t(rowBytes)), rowBytes) < rowBytes)
            break;
    }
    return bitmap;
}

TOwned<TDirectBitmap> ReadRleRows(TStream& stream, int64_t pixelStart, const TBmpPlan& plan,
                                  const TColorTable& table)
{
    if (!SeekWithin(stream, pixelStart))
        return nullptr;
    std::vector<uint8_t> indices(size_t(int64_t(plan.Width) * plan.Rows));
    const bool decoded = plan.Bits == 8 ? DecodeBmpRle8(stream, indices, plan.Width, plan.Rows)
                                        : DecodeBmpRle4(stream, indices, plan.Width, plan.Rows);
    if (!decoded)
        return nullptr;
    TOwned<TDirectBitmap> bitmap = NewBitmap(plan);
    for (int64_t m = 0; m < plan.Rows; ++m) {
        const uint8_t* row = indices.data() + m * plan.Width;
        auto* out = reinterpret_cast<TFColor*>(BitmapRow(bitmap.get(), plan, m));
        for (int32_t x = 0; x < plan.Width; ++x)
            out[x] = table[row[x]];
    }
    return bitmap;
}

TOwned<TDirectBitmap> ReadAt(TStream& stream, int64_t start)
{
    const int64_t available = stream.GetSize() - start;
    uint8_t head[BmpHeadersSize];
    if (available < int64_t(BmpFileHeaderSize) || !ReadExactly(stream, head, BmpFileHeaderSize) ||
        Word(head) != BmpFileType)
        return nullptr;
    if (available < int64_t(Cardinal(head + 2)) || available < BmpHeadersSize ||
        !ReadExactly(stream, head + BmpFileHeaderSize, BitmapInfoHeaderSize))
        return nullptr;
    const TBmpHeaders headers = ParseHeaders(head);
    TBmpPlan plan;
    if (!PlanBmp(headers, plan))
        return nullptr;

    // The colour table or the masks lie right behind the info header.
    if (!SeekWithin(stream, start + BmpFileHeaderSize + headers.Info.biSize))
        return nullptr;
    TColorTable table;
    if (plan.Kind != TPixelKind::Direct && !ReadColorTable(stream, headers.Info.biClrUsed, plan.Bits, table))
        return nullptr;
    if (plan.ReadMasks) {
        uint8_t masks[12];
        if (!ReadExactly(stream, masks, sizeof masks))
            return nullptr;
        plan.Format = FormatOfMasks(masks);
        if (!plan.Format)
            return nullptr;
    }

    const int64_t pixelStart = start + headers.PixelOffset;
    switch (plan.Kind) {
    case TPixelKind::Palette:
        return ReadPaletteRows(stream, pixelStart, plan, table);
    case TPixelKind::Rle:
        return ReadRleRows(stream, pixelStart, plan, table);
    default:
        return ReadDirectRows(stream, pixelStart, plan);
    }
}

}  // namespace

bool DecodeBmpRle8(TStream& stream, std::span<uint8_t> indices, int32_t width, int32_t rows)
{
    return DecodeBmpRle<8>(stream, indices, width, rows);
}

bool DecodeBmpRle4(TStream& stream, std::span<uint8_t> indices, int32_t width, int32_t rows)
{
    return DecodeBmpRle<4>(stream, indices, width, rows);
}

TDirectBitmap* ReadBmpBitmap(TStream& stream)
{
    const int64_t start = stream.GetPosition();
    TPositionRestore restore(stream, start);
    TOwned<TDirectBitmap> bitmap = ReadAt(stream, start);
    if (bitmap)
        restore.Release();
    return bitmap.release();
}

bool BmpReadBound(std::span<const uint8_t> headers, int64_t& bound)
{
    if (headers.size() < size_t(BmpHeadersSize))
        return false;
    const TBmpHeaders h = ParseHeaders(headers.data());
    TBmpPlan plan;
    if (!PlanBmp(h, plan))
        return false;
    const int64_t rows = plan.Rows;
    const int64_t data = plan.Kind == TPixelKind::Rle ? 2 * int64_t(plan.Width) * rows + 2 * rows + 2
                                                      : plan.Stride * rows;
    const int64_t pixelEnd = std::max<int64_t>(h.PixelOffset + data, BmpHeadersSize);
    bound = h.FileSize > pixelEnd && h.FileSize <= 2 * pixelEnd ? int64_t(h.FileSize) : pixelEnd;
    return true;
}
