// The store most pictures use: TSysBitmapStore takes the levels its loader
// can decode directly and makes every other level by halving the level
// above; TWrapperBitmapStore is the store over one existing bitmap. Also the
// level filters that turn loaded levels, and WrapBitmapAsImage.
//
// Halving: a level the loader does not give is made from the level above in
// "A8R8G8B8" when the picture's format has alpha, else "R8G8B8" (that level
// in that format is asked for first, and so kept), with the 3 x 3 mip filter
// of SysBitmapUtils, as a bitmap of ((width + 1) div 2) x ((height + 1) div
// 2). When the request is for that format and a TSysBitmap class, the new
// level is made as the class asked for. A level filter is applied only to
// the levels the loader gives; halved levels inherit its effect.
//
// Ownership, threads and failures as for TBitmapStore (kivImage.h): all of
// this runs under the store's lock, inside GetLevelBitmap.
#pragma once

#include <cstdint>
#include <string>

#include "SysBitmap.h"
#include "kivImage.h"

constexpr const char* NegativeMipLevelError = "TSysBitmapStore.GetMipLevel - Index<0";

class TSysBitmapStore : public TBitmapStore {
public:
    // The level filter is filterFactory (filterData, the new store's
    // parameters) when the factory is given.
    TSysBitmapStore(const std::u16string& name, TLevelFilterFactory filterFactory, void* filterData,
                    TCommonPixelFormat* format, TPoint size);

    // A negative level fails the check NegativeMipLevelError, and so does
    // halving level 0 (a loader that gives no level 0). The level the loader
    // gives gets the store's progress callback and then passes through the
    // level filter; else the level is halved.
    void GetMipLevel(int32_t level, TCommonPixelFormat* format, TMipLevel& mip, TBitmapClass wantedClass) override;
    // A TSysDirectWrapper, asked for as a TDirectBitmap (or a descendant),
    // answers with the bitmap it wraps when that passes the tests of
    // TBitmapStore::AcceptBitmap; otherwise those tests.
    TBitmap* AcceptBitmap(TBitmap* bitmap, TBitmapClass wantedClass, TCommonPixelFormat* format) override;

    TLevelFilter LevelFilter() const { return FLevelFilter; }

protected:
    // The bitmap the loader has for the level (Level = level), or a nil
    // bitmap when the level is to be made by halving.
    virtual void LoadLevel(int32_t level, TMipLevel& mip) = 0;

    TLevelFilter FLevelFilter = nullptr;
};

// A picture over one bitmap: level 0 is the bitmap (never freed by the level
// cache; freed with the store when owned), the other levels are halved.
class TWrapperBitmapStore : public TSysBitmapStore {
public:
    // Checks the bitmap ("Assertion failure"); the format and size are its.
    TWrapperBitmapStore(const std::u16string& name, TLevelFilterFactory filterFactory, void* filterData, bool owns,
                        TSysBitmap* bitmap);

    // Frees the attachments, then the bitmap when owned.
    void Dispose() override;

    TSysBitmap* Bitmap() const { return FBitmap; }
    bool OwnsBitmap() const { return FOwns; }

protected:
    void LoadLevel(int32_t level, TMipLevel& mip) override;

private:
    TSysBitmap* FBitmap;
    bool FOwns;
};

// Level filters for the turning of pictures. Each works on the level's
// bitmap as a TSysBitmap in "A8R8G8B8" when the bitmap's format has alpha,
// else "R8G8B8", copying it into that format and class first when needed
// (the old bitmap freed when the level owned it). RotateLevel180 turns the
// bitmap in place, and so copies it also when the level does not own it;
// the quarter turns replace it by a new bitmap of the swapped size. The
// result is always owned by the level.
void RotateLevel180(TBitmapStore* store, TMipLevel& level);
void RotateLevelCW(TBitmapStore* store, TMipLevel& level);
void RotateLevelCCW(TBitmapStore* store, TMipLevel& level);
