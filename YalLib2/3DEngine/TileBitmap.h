// TTileBitmap: a read-only view of an animation sheet in which every cell
// has a border of its own.
//
// The source (8-, 16-, 24- or 32-bit TSysBitmap) is cut into Columns x Rows
// cells of (source width div Columns) x (source height div Rows) pixels;
// the view puts a one-pixel border around every cell, so it is source width
// + 2 Columns wide and source height + 2 Rows high. A border pixel repeats
// the nearest pixel of its own cell; in a 32-bit source its alpha is 0, so
// that neighbouring cells never bleed into each other when filtered.
// Columns of the view past the last whole cell (a source width that is no
// multiple of Columns) show the source's remaining columns.
//
// Ownership: the source is freed with the view when owned.
// Threads: as every bitmap, one thread at a time.
// Raises: "Assertion failure" for no source, fewer than one column or row,
// or cells of no pixels; GetPixels checks as the bitmaps do.
#pragma once

#include "KivLib/Graphics/SysBitmap.h"

class TTileBitmap : public TBitmap {
public:
    static const TBitmapClassInfo ClassInfo;
    TBitmapClass BitmapClass() const override { return &ClassInfo; }

    TTileBitmap(TSysBitmap* source, bool owns, int32_t rows, int32_t columns);
    void Dispose() override;

    // Checks x and y (".GetPixels (X,Y) out of Bitmap.Size"), the offset
    // (".GetPixels - Offset out of Bounds") and the room for the pixels,
    // cut to the row (".GetPixels - Not Enought Pixel Buffer Space"), then
    // reads through the typed read of the pixel size.
    int64_t GetPixels(std::span<uint8_t> buffer, int64_t offset, int32_t x, int32_t y,
                      int32_t count) const override;
    int64_t GetPixels8(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y,
                       int32_t count) const override;
    int64_t GetPixels16(std::span<uint16_t> buffer, int32_t offset, int32_t x, int32_t y,
                        int32_t count) const override;
    int64_t GetPixels24(std::span<TFColor> buffer, int32_t offset, int32_t x, int32_t y,
                        int32_t count) const override;
    int64_t GetPixels32(std::span<TFColorA> buffer, int32_t offset, int32_t x, int32_t y,
                        int32_t count) const override;

    TSysBitmap* Source() const { return FSource; }
    int32_t Columns() const { return FColumns; }
    int32_t Rows() const { return FRows; }
    int32_t CellWidth() const { return FCellWidth; }
    int32_t CellHeight() const { return FCellHeight; }
    bool IsBorderColumn(int32_t x) const { return FBorderColumns[size_t(x)]; }
    bool IsBorderRow(int32_t y) const;
    // The source column of view column x (the source row of view row y).
    int32_t SourceColumn(int32_t x) const { return FSourceColumns[size_t(x)]; }
    int32_t SourceRow(int32_t y) const;

private:
    // Copies count pixels of view row y from x on as bytes; the arguments
    // are checked.
    int64_t CopyRun(uint8_t* out, int32_t x, int32_t y, int32_t count) const;
    int64_t Typed(uint8_t* data, size_t elements, int64_t offset, int32_t x, int32_t y, int32_t count,
                  int32_t bytes) const;

    TSysBitmap* FSource;
    bool FOwns;
    int32_t FRows;
    int32_t FColumns;
    int32_t FCellWidth;
    int32_t FCellHeight;
    std::vector<bool> FBorderColumns;
    std::vector<int32_t> FSourceColumns;
};
