// Bitmaps: the abstract TBitmap, the checked TDirectBitmap that owns its
// rows, the replaceable BitmapFactory, and the clipping of copies.
//
// A bitmap is a width, a height, a pixel format (not owned) and a way to
// reach its rows, row 0 at the top; its size and format never change after
// construction. Users do not construct bitmaps of a storage class
// themselves: they ask BitmapFactory for a bitmap of a size and format that
// is of a given class or a descendant of it. The units that know a storage
// class chain themselves into the factory at start-up (this unit first, for
// TDirectBitmap) and restore the previous link when they end.
//
// TDirectBitmap checks every access: a bad coordinate, offset or buffer
// fails a check whose text begins with the class name (EAbort). Its size is
// checked in 64-bit arithmetic: a bitmap of more than MaxBitmapBytes bytes
// raises EOutOfMemory ("Out of memory") before anything is allocated.
//
// Threads: bitmaps carry no lock; one bitmap is used by one thread at a time.
// The progress callback runs on the thread that does the work.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <typeinfo>

#include "../zuTypes.h"
#include "kivColorTypes.h"
#include "kivPixelFormat.h"

// The largest pixel block a bitmap may own, in bytes.
constexpr int64_t MaxBitmapBytes = 0x7FFFFFFF;

// The progress callback of long bitmap operations: the fraction done (0 to
// 1); answers true to go on. None is set when the code is nil.
using TBitmapProgressCode = bool (*)(void* data, float fraction);
struct TBitmapProgressEvent {
    TBitmapProgressCode Code = nullptr;
    void* Data = nullptr;
};

// A reference to a bitmap class: the class and its parent. Every bitmap
// class declares its own ClassInfo (with its base's as the parent) and
// overrides BitmapClass, so that factories can test a wanted class and Clone
// can ask for the object's own class.
struct TBitmapClassInfo {
    const std::type_info* Type;
    const TBitmapClassInfo* Parent;
};
using TBitmapClass = const TBitmapClassInfo*;

// True when cls is the class ancestor or descends from it; false for nil.
bool BitmapClassInheritsFrom(TBitmapClass cls, TBitmapClass ancestor);

class TBitmap;
class TDirectBitmap;

// Makes a bitmap of wantedClass or a descendant (nil: any class a link
// chooses), of the size and format, with its progress callback set from the
// two progress values; when source is given its pixels are copied in,
// converted, with the new bitmap's Assign. Nil when no link can make the
// class. The caller owns the result.
using TBitmapFactoryProc = TBitmap* (*)(int32_t width, int32_t height, TCommonPixelFormat* format,
                                        TBitmapProgressCode progressCode, void* progressData, const TBitmap* source,
                                        TBitmapClass wantedClass);
// The last link installed; answers nil until a unit installs one.
extern TBitmapFactoryProc BitmapFactory;

class TBitmap : public TCommonObject {
public:
    static const TBitmapClassInfo ClassInfo;
    // The class of the object (what Clone asks the factory for).
    virtual TBitmapClass BitmapClass() const { return &ClassInfo; }

    void Dispose() override;

    // CreateCopy with the bitmap's own format and class.
    virtual TBitmap* Clone() const;
    // Copies up to count pixels of row y from column x into the buffer from
    // the byte offset on, as raw bytes; returns the number of bytes copied.
    virtual int64_t GetPixels(std::span<uint8_t> buffer, int64_t offset, int32_t x, int32_t y,
                              int32_t count) const = 0;
    // The same for a bitmap of exactly 1, 2, 3 or 4 bytes per pixel; the
    // offset counts elements. Return the number of bytes copied.
    virtual int64_t GetPixels8(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y,
                               int32_t count) const = 0;
    virtual int64_t GetPixels16(std::span<uint16_t> buffer, int32_t offset, int32_t x, int32_t y,
                                int32_t count) const = 0;
    virtual int64_t GetPixels24(std::span<TFColor> buffer, int32_t offset, int32_t x, int32_t y,
                                int32_t count) const = 0;
    virtual int64_t GetPixels32(std::span<TFColorA> buffer, int32_t offset, int32_t x, int32_t y,
                                int32_t count) const = 0;

    // A new bitmap of the same size through BitmapFactory with this one as
    // the source. A nil format means this bitmap's; a nil progress code
    // means this bitmap's own callback.
    TBitmap* CreateCopy(TCommonPixelFormat* format, TBitmapClass wantedClass, TBitmapProgressCode progressCode,
                        void* progressData) const;
    // The callback's answer; true when none is set.
    bool Progress(float fraction) const;

    int32_t Width() const { return FWidth; }
    int32_t Height() const { return FHeight; }
    TPoint Size() const { return {FWidth, FHeight}; }
    TCommonPixelFormat* PixelFormat() const { return FPixelFormat; }
    const TBitmapProgressEvent& OnProgress() const { return FOnProgress; }
    void SetOnProgress(const TBitmapProgressEvent& event) { FOnProgress = event; }

protected:
    TBitmap(int32_t width, int32_t height, TCommonPixelFormat* format)
        : FWidth(width), FHeight(height), FPixelFormat(format)
    {
    }

    int32_t FWidth;
    int32_t FHeight;
    TCommonPixelFormat* FPixelFormat;
    TBitmapProgressEvent FOnProgress;
};

class TDirectBitmap : public TBitmap {
public:
    static const TBitmapClassInfo ClassInfo;
    TBitmapClass BitmapClass() const override { return &ClassInfo; }

    // Checks width > 0, height > 0 and a format ("Assertion failure"), and
    // the size (EOutOfMemory); the pixels start zero.
    TDirectBitmap(int32_t width, int32_t height, TCommonPixelFormat* format);

    void Dispose() override;

    // Checks x and y (".GetPixels (X,Y) out of Bitmap.Size") and the offset
    // (".GetPixels - Offset out of Bounds"), cuts the count to the row, and
    // checks the buffer holds the pixels (".GetPixels - Not Enought Pixel
    // Buffer Space"). A count of 0 or less copies nothing.
    int64_t GetPixels(std::span<uint8_t> buffer, int64_t offset, int32_t x, int32_t y,
                      int32_t count) const override;
    // Check the bytes per pixel ("Assertion failure"), the whole run inside
    // the bitmap (".GetPixels8 out of Bitmap.Size", ...) and inside the
    // buffer (".GetPixels8 - Out of Pixel Buffer Bounds", ...).
    int64_t GetPixels8(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y,
                       int32_t count) const override;
    int64_t GetPixels16(std::span<uint16_t> buffer, int32_t offset, int32_t x, int32_t y,
                        int32_t count) const override;
    int64_t GetPixels24(std::span<TFColor> buffer, int32_t offset, int32_t x, int32_t y,
                        int32_t count) const override;
    int64_t GetPixels32(std::span<TFColorA> buffer, int32_t offset, int32_t x, int32_t y,
                        int32_t count) const override;

    // Copies the source pixels from srcPoint on into dstRect, converting the
    // format; both rectangles are clipped first. Reports no progress.
    void CopyRect(const TRect& dstRect, const TBitmap* source, TPoint srcPoint);
    // CopyRect of the whole bitmap from the source's point (0, 0).
    void Assign(const TBitmap* source);
    // Fills the rectangle (clipped) with a colour 0xAARRGGBB: by bytes per
    // pixel 1 the grey (b + g + r) div 3; 2 the 5-6-5 value for "R5G6B5",
    // else 5-5-5; 3 the bytes b, g, r; 4 the colour; other sizes nothing.
    void FillRect(const TRect& rect, uint32_t color);

    // Bytes from one row to the next.
    int64_t RowBytes() const { return FRowBytes; }

private:
    friend uint8_t* GetPixelAddress(TDirectBitmap* bitmap, int32_t x, int32_t y);
    template <class T>
    int64_t TypedRead(std::span<T> buffer, int32_t offset, int32_t x, int32_t y, int32_t count,
                      const char* operation) const;
    uint8_t* Row(int32_t y) { return FPixels.data() + y * FRowBytes; }
    const uint8_t* Row(int32_t y) const { return FPixels.data() + y * FRowBytes; }

    int64_t FRowBytes = 0;
    TDynByteArray FPixels;
};

// The address of a pixel of a direct bitmap; a pixel outside fails the check
// "Assertion failure".
uint8_t* GetPixelAddress(TDirectBitmap* bitmap, int32_t x, int32_t y);

// The last steps of a factory link: sets the new bitmap's progress callback
// and copies the source in with the bitmap's Assign; frees the bitmap when
// that raises.
template <class B>
B* CompleteFactoryBitmap(B* bitmap, TBitmapProgressCode progressCode, void* progressData, const TBitmap* source)
{
    TOwned<B> owned(bitmap);
    bitmap->SetOnProgress({progressCode, progressData});
    if (source)
        bitmap->Assign(source);
    owned.release();
    return bitmap;
}

// ---- clipping --------------------------------------------------------------------------

// A block to copy: destination and source start, width and height.
struct TCopyBlock {
    int32_t DstX = 0;
    int32_t DstY = 0;
    int32_t SrcX = 0;
    int32_t SrcY = 0;
    int32_t W = 0;
    int32_t H = 0;
};

// Clips the copy of a w x h block from (srcX, srcY) of a source of srcSize to
// (dstX, dstY) of a destination of dstSize, in 64-bit arithmetic: a start
// moved to 0 on one side moves the other side's start by as much, and the
// block is cut to both bitmaps. False when nothing is left.
bool ClipCopyBlock(int64_t dstX, int64_t dstY, int64_t w, int64_t h, int64_t srcX, int64_t srcY, TPoint srcSize,
                   TPoint dstSize, TCopyBlock& block);
// The copy of dstRect from srcPoint, clipped as ClipCopyBlock does.
bool ClipCopyRect(const TRect& dstRect, TPoint srcPoint, TPoint srcSize, TPoint dstSize, TCopyBlock& block);
// The same on separate values, which are changed only when something is
// left.
bool ClipCopyRect(int32_t& dstX, int32_t& dstY, int32_t& w, TPoint srcSize, TPoint dstSize, int32_t& srcY,
                  int32_t& srcX, int32_t& h);
// The rectangle cut to a bitmap of the size; false when nothing is left.
bool ClipRectToSize(const TRect& rect, TPoint size, TRect& clipped);
