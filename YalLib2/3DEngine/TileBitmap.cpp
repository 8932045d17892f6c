/*
 * Computes the pixels of the bordered view on demand from the source; no copy of the sheet is
 * kept. The constructor maps every view column to its source column once and stores the result in
 * two tables, while rows are mapped afresh for each read. The typed reads turn element counts into
 * bytes and end in GetPixels, which checks and cuts the request before CopyRun copies it.
 */
#include "YalLib2/3DEngine/TileBitmap.h"

#include <algorithm>
#include <cstring>

#include "KivLib/zuExceptions.h"

const TBitmapClassInfo TTileBitmap::ClassInfo{&typeid(TTileBitmap), &TBitmap::ClassInfo};

namespace {

// The source index of view index v for cells of the size (and the border
// flag): the border repeats the cell's first or last pixel.
int32_t SourceIndex(int32_t v, int32_t cell, int32_t cells, int32_t sourceSize, bool& border)
{
    // A cell takes its own pixels plus two in the view. With a source 9 wide and 2 cells of 4,
    // view indexes 0 to 5 give 0 0 1 2 3 3, 6 to 11 give 4 4 5 6 7 7, and 12 gives the left-over
    // 8.
    const int32_t period = cell + 2;
    const int32_t index = v / period, within = v % period;
    // Also comes out true for some indexes past the last whole cell, such as 12 above, so callers
    // must test the cell index before they believe it.
    border = within == 0 || within == cell + 1;
    int32_t s;
    if (index >= cells)  // past the last whole cell: the source's rest
        s = cells * cell + (v - cells * period);
    else if (within == 0)
        s = index * cell;
    else if (within == cell + 1)
        s = index * cell + cell - 1;
    else
        s = index * cell + within - 1;
    // An index inside the view is in range already; the clamp matters for one outside it.
    return std::clamp(s, 0, sourceSize - 1);
}

}  // namespace

// The initialisers run before the assertions in the body, so they guard against a nil source and a
// division by zero themselves.
TTileBitmap::TTileBitmap(TSysBitmap* source, bool owns, int32_t rows, int32_t columns)
    : TBitmap(source ? source->Width() + 2 * std::max(columns, 0) : 0,
              source ? source->Height() + 2 * std::max(rows, 0) : 0, source ? source->PixelFormat() : nullptr),
      FSource(source),
      FOwns(owns),
      FRows(rows),
      FColumns(columns),
      FCellWidth(source && columns > 0 ? source->Width() / columns : 0),
      FCellHeight(source && rows > 0 ? source->Height() / rows : 0)
{
    KivAssert(source != nullptr && rows >= 1 && columns >= 1 && FCellWidth >= 1 && FCellHeight >= 1);
    const int32_t bpp = source->BytesPerPixel();
    KivAssert(bpp == 1 || bpp == 2 || bpp == 3 || bpp == 4);
    FBorderColumns.resize(size_t(FWidth));
    FSourceColumns.resize(size_t(FWidth));
    for (int32_t x = 0; x < FWidth; ++x) {
        bool border = false;
        FSourceColumns[size_t(x)] = SourceIndex(x, FCellWidth, FColumns, source->Width(), border);
        // Without the second test the first left-over column would count as border and lose its
        // alpha in a 32-bit source.
        FBorderColumns[size_t(x)] = border && x / (FCellWidth + 2) < FColumns;
    }
}

void TTileBitmap::Dispose()
{
    if (FOwns)
        FreeAndNil(FSource);
    TBitmap::Dispose();
}

bool TTileBitmap::IsBorderRow(int32_t y) const
{
    bool border = false;
    SourceIndex(y, FCellHeight, FRows, FSource->Height(), border);
    return border && y / (FCellHeight + 2) < FRows;
}

int32_t TTileBitmap::SourceRow(int32_t y) const
{
    bool border = false;
    return SourceIndex(y, FCellHeight, FRows, FSource->Height(), border);
}

int64_t TTileBitmap::CopyRun(uint8_t* out, int32_t x, int32_t y, int32_t count) const
{
    const int32_t bpp = FSource->BytesPerPixel();
    const bool borderRow = IsBorderRow(y);
    // The whole run lies in one view row, so the source row and the row's border flag are looked
    // up once.
    const uint8_t* row = FSource->ScanLine(SourceRow(y));
    for (int32_t i = 0; i < count; ++i) {
        const int32_t vx = x + i;
        std::memcpy(out, row + int64_t(FSourceColumns[size_t(vx)]) * bpp, size_t(bpp));
        // The colour bytes stay those of the repeated pixel; only the alpha byte changes.
        if (bpp == 4 && (borderRow || FBorderColumns[size_t(vx)]))
            out[3] = 0;
        out += bpp;
    }
    return int64_t(count) * bpp;
}

int64_t TTileBitmap::GetPixels(std::span<uint8_t> buffer, int64_t offset, int32_t x, int32_t y,
                               int32_t count) const
{
    const std::string name = ClassName();
    // The position and offset are checked before the count, so a bad position raises even for a
    // count of 0.
    KivAssert(x >= 0 && y >= 0 && x < FWidth && y < FHeight, name + ".GetPixels (X,Y) out of Bitmap.Size");
    KivAssert(offset >= 0 && uint64_t(offset) <= buffer.size(), name + ".GetPixels - Offset out of Bounds");
    if (count <= 0)
        return 0;
    // At least one pixel is left because x is below FWidth: width 13, x 10 and count 8 give 3.
    count = std::min(count, FWidth - x);
    const int32_t bpp = FSource->BytesPerPixel();
    KivAssert(uint64_t(offset) + uint64_t(count) * uint64_t(bpp) <= buffer.size(),
              name + ".GetPixels - Not Enought Pixel Buffer Space");
    return CopyRun(buffer.data() + offset, x, y, count);
}

int64_t TTileBitmap::Typed(uint8_t* data, size_t elements, int64_t offset, int32_t x, int32_t y, int32_t count,
                           int32_t bytes) const
{
    KivAssert(FSource->BytesPerPixel() == bytes);
    // The offset arrives in elements and is scaled to bytes in 64 bits: element 5 of a 24-bit
    // buffer is byte 15.
    return GetPixels(std::span<uint8_t>(data, elements * size_t(bytes)), offset * bytes, x, y, count);
}

int64_t TTileBitmap::GetPixels8(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y,
                                int32_t count) const
{
    return Typed(buffer.data(), buffer.size(), offset, x, y, count, 1);
}

// The result is in bytes, as for every typed read: three 16-bit pixels return 6.
int64_t TTileBitmap::GetPixels16(std::span<uint16_t> buffer, int32_t offset, int32_t x, int32_t y,
                                 int32_t count) const
{
    return Typed(reinterpret_cast<uint8_t*>(buffer.data()), buffer.size(), offset, x, y, count, 2);
}

int64_t TTileBitmap::GetPixels24(std::span<TFColor> buffer, int32_t offset, int32_t x, int32_t y,
                                 int32_t count) const
{
    return Typed(reinterpret_cast<uint8_t*>(buffer.data()), buffer.size(), offset, x, y, count, 3);
}

int64_t TTileBitmap::GetPixels32(std::span<TFColorA> buffer, int32_t offset, int32_t x, int32_t y,
                                 int32_t count) const
{
    return Typed(reinterpret_cast<uint8_t*>(buffer.data()), buffer.size(), offset, x, y, count, 4);
}
