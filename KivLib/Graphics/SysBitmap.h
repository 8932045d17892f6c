// TSysBitmap, the bitmap all drawing and filtering code works on, and its
// views.
//
// A TSysBitmap is a view over a table of row start pointers (row 0 at the
// top, one per row); each row holds Width contiguous pixels, and nothing is
// known about the distance between rows. The memory may belong to anybody:
// a plain TSysBitmap owns nothing; TRefBitmap holds an owner object (a
// locked surface, the bitmap a TCropBitmap looks into); TSysDirectWrapper
// looks at a TDirectBitmap; the DIB views derive from TSysBitmap with a
// table of their own. A view frees what it looks at only when told so at
// construction. Whoever makes a TSysBitmap guarantees that its table points
// at Height rows of Width x BytesPerPixel bytes for the view's lifetime.
//
// Reads and copies are clipped to both bitmaps; GetPixels checks its
// coordinates and buffer. Long operations (CopyRect, FillRect) report
// progress through the bitmap's callback and stop when it answers false.
//
// The factory link of this unit makes a TDirectBitmap wrapped in an owning
// TSysDirectWrapper whenever no class, or a class TSysDirectWrapper descends
// from (TBitmap, TSysBitmap, TSysDirectWrapper), is wanted; other requests go
// to the previous link.
//
// Threads: no lock; one bitmap is used by one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <typeinfo>
#include <vector>

#include "../zuTypes.h"
#include "kivBitmap.h"

using TScanLines = std::vector<uint8_t*>;

class TSysBitmap : public TBitmap {
public:
    static const TBitmapClassInfo ClassInfo;
    TBitmapClass BitmapClass() const override { return &ClassInfo; }

    // Checks size.X >= 0 and one row pointer per row of size.Y ("Assertion
    // failure"); keeps the table.
    TSysBitmap(TPoint size, TScanLines scanLines, TCommonPixelFormat* format);

    void Dispose() override;

    // Copies min(count, the pixels the buffer holds from the offset on, the
    // pixels from x to the row's end) pixels as bytes. x and y must lie in
    // the bitmap (".GetPixels (X,Y) out of Bitmap.Size") and the offset in
    // the buffer (".GetPixels - Offset out of Bounds").
    int64_t GetPixels(std::span<uint8_t> buffer, int64_t offset, int32_t x, int32_t y,
                      int32_t count) const override;
    // Check the bytes per pixel ("Assertion failure"), then GetPixels with
    // the offset in elements.
    int64_t GetPixels8(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y,
                       int32_t count) const override;
    int64_t GetPixels16(std::span<uint16_t> buffer, int32_t offset, int32_t x, int32_t y,
                        int32_t count) const override;
    int64_t GetPixels24(std::span<TFColor> buffer, int32_t offset, int32_t x, int32_t y,
                        int32_t count) const override;
    int64_t GetPixels32(std::span<TFColorA> buffer, int32_t offset, int32_t x, int32_t y,
                        int32_t count) const override;

    // Copies the source pixels from srcPoint on into dstRect, converting the
    // format (GetPixelConverter (own format, source format)); both rectangles
    // are clipped first, nothing left returns at once. Progress before each
    // row with the fraction of rows done, a stop when the callback answers
    // false, and Progress (1) after the rows (also after a stop).
    void CopyRect(const TRect& dstRect, const TBitmap* source, TPoint srcPoint);
    // CopyRect of the whole bitmap from the source's point (0, 0).
    void Assign(const TBitmap* source);
    // Fills the rectangle (clipped; nothing left returns at once) with a
    // colour 0xAARRGGBB converted from "A8R8G8B8" into the bitmap's format,
    // then Progress (1).
    void FillRect(const TRect& rect, uint32_t color);

    int32_t BytesPerPixel() const { return FPixelFormat->BytesPerPixel(); }
    const TScanLines& ScanLines() const { return FScanLines; }
    // The row start for 1-, 2-, 3- and 4-byte pixels; y is not checked.
    uint8_t* ScanLine(int32_t y) const { return FScanLines[y]; }
    uint16_t* ScanLine16(int32_t y) const { return reinterpret_cast<uint16_t*>(FScanLines[y]); }
    TFColor* ScanLine24(int32_t y) const { return reinterpret_cast<TFColor*>(FScanLines[y]); }
    TFColorA* ScanLine32(int32_t y) const { return reinterpret_cast<TFColorA*>(FScanLines[y]); }

protected:
    // The rows of a clipped block from another scan-line bitmap: moved when
    // the format object is the same, else converted.
    void CopyRows(const TCopyBlock& block, const TSysBitmap* source);
    // Asks Progress before each of the rows and calls copyRow (i) until a
    // stop; then Progress (1).
    template <class F>
    void ForEachRowWithProgress(int32_t rows, F&& copyRow);
    uint8_t* PixelAddress(int32_t x, int32_t y) const
    {
        return FScanLines[y] + int64_t(x) * FPixelFormat->BytesPerPixel();
    }

    TScanLines FScanLines;
};

class TCropBitmap;

// A view of memory another object holds; frees (a shared object: releases)
// the owner on disposal when it owns it.
class TRefBitmap : public TSysBitmap {
public:
    static const TBitmapClassInfo ClassInfo;
    TBitmapClass BitmapClass() const override { return &ClassInfo; }

    TRefBitmap(TPoint size, bool ownsOwner, TCommonObject* owner, TScanLines scanLines, TCommonPixelFormat* format);

    // A new view of class T of the rectangle of the source, clipped to it;
    // the owner is the source, owned when ownsSource is set. An empty
    // rectangle fails the check "<class>.Create - Bitmap is Empty" (the
    // source then stays the caller's).
    template <class T = TCropBitmap>
    static T* CreateCrop(const TRect& rect, bool ownsSource, TSysBitmap* source);

    void Dispose() override;

    TCommonObject* Owner() const { return FOwner; }
    bool OwnsOwner() const { return FOwnsOwner; }

protected:
    // The rows of the clipped rectangle and its size.
    static TScanLines CropScanLines(const TRect& rect, const TSysBitmap* source, const std::string& className,
                                    TPoint& size);

    TCommonObject* FOwner;
    bool FOwnsOwner;
};

// The rectangle view of another TSysBitmap that CreateCrop makes.
class TCropBitmap : public TRefBitmap {
public:
    static const TBitmapClassInfo ClassInfo;
    TBitmapClass BitmapClass() const override { return &ClassInfo; }
    using TRefBitmap::TRefBitmap;
};

template <class T>
T* TRefBitmap::CreateCrop(const TRect& rect, bool ownsSource, TSysBitmap* source)
{
    TPoint size;
    TScanLines lines = CropScanLines(rect, source, ClassNameOfType(typeid(T)), size);
    return New<T>(size, ownsSource, static_cast<TCommonObject*>(source), std::move(lines), source->PixelFormat());
}

// The scan-line view of a TDirectBitmap, freed with the view when owned.
class TSysDirectWrapper : public TSysBitmap {
public:
    static const TBitmapClassInfo ClassInfo;
    TBitmapClass BitmapClass() const override { return &ClassInfo; }

    // Checks the bitmap (".Create - Bitmap not Assigned", ".Create - Bitmap
    // is Empty", after the class name).
    TSysDirectWrapper(TDirectBitmap* bitmap, bool owns);

    void Dispose() override;

    TDirectBitmap* Bitmap() const { return FBitmap; }
    bool OwnsBitmap() const { return FOwnsBitmap; }

private:
    struct TWrapped {
        TDirectBitmap* Bitmap;
        TScanLines Lines;
    };
    static TWrapped Wrap(TDirectBitmap* bitmap);
    TSysDirectWrapper(TWrapped wrapped, bool owns);

    TDirectBitmap* FBitmap;
    bool FOwnsBitmap;
};

// BitmapFactory for the class TSysBitmap, without progress or source. A
// result that is not a TSysBitmap is freed and raises EInvalidCast ("Invalid
// class typecast"); nil stays nil.
TSysBitmap* CreateSysBitmap(int32_t width, int32_t height, TCommonPixelFormat* format);
TSysBitmap* CreateSysBitmapOfSize(TPoint size, TCommonPixelFormat* format);
