// Pictures: TBitmapStore, the shared source of one picture's mip levels;
// TImage, one user's handle on a store; and the registry of picture loaders
// by file extension.
//
// A store hands out the picture's mip levels (level 0 full size, level n the
// size of level n - 1 halved, rounded up) in whatever pixel format and bitmap
// class a caller asks for. Each level is made at most once, on its first
// request; every format and class asked for is kept beside it. The store owns
// the bitmaps it makes and keeps them until it dies; callers never free them.
// The first bitmap of a level may belong to the loader (the cache then does
// not free it).
//
// Ownership: a store is a TCommonRefObject: the loader's caller holds one
// reference, every TImage one. A TImage is a plain object freed by its user.
// Attachments (the objects draw devices hang on a store or an image) are
// freed with their owner through TList::FreeItems, before anything else the
// owner holds, so that an attachment may still look at the level bitmaps
// while it is freed.
//
// Threads: GetLevelBitmap holds the store's re-entrant lock for the whole
// lookup, including the decoding or halving of a missing level, so any
// number of threads may ask one store at once; the bitmaps it returns are
// used by one thread at a time (see kivBitmap.h). GetAttachments makes its
// list under the same lock. A TImage belongs to one thread at a time. The
// loader registry is written only during start-up and read by any thread
// afterwards.
//
// Raises: the checks named below (EAbort); a loader's own exceptions pass
// out of LoadBitmapStore; LoadImageFromFile raises nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../SysLock.h"
#include "../kivLists.h"
#include "../kivStream.h"
#include "../zuTypes.h"
#include "kivBitmap.h"
#include "kivPixelFormat.h"

// The texts of the failed checks of GetLevelBitmap. A missing level bitmap
// gives "\"<class>.GetMipLevel(<level>)\" Not Assigned".
constexpr const char* MipLevelIndexError = "Incorrect MipLevelIndex";
constexpr const char* MipLevelNotAssigned = " Not Assigned";
constexpr const char* NoDefaultFormatError = "kivBitmap.DefBitmapClass Not Assigned";
constexpr const char* InvalidBitmapParameters = "Invalid Combination Of Bitmap Parameters";

// What a picture is: its name, its full size and the format it decodes to.
struct TImageParams {
    std::u16string Name;
    int32_t Width = 0;
    int32_t Height = 0;
    TCommonPixelFormat* Format = nullptr;
};

// One level as a store makes it: the bitmap, whether the level cache may
// free it, and the level it is.
struct TMipLevel {
    TBitmap* Bitmap = nullptr;
    bool Owns = false;
    int32_t Level = 0;
};

// The bitmaps of one level in the formats made so far. Bitmaps holds
// Count bitmaps followed by free slots (the array grows by doubling from
// 4); the cache frees the bitmaps from FirstOwned on (1 when the first one
// belongs to the loader).
struct TLevelCache {
    std::vector<TBitmap*> Bitmaps;
    int32_t Count = 0;
    int32_t FirstOwned = 0;
};

class TBitmapStore;

// A level filter changes a level the loader made (a turn of the picture):
// it may replace the bitmap, freeing the old one when the level owned it.
using TLevelFilter = void (*)(TBitmapStore* store, TMipLevel& level);
// Chooses the filter of a new store from its parameters, which it may change
// (a quarter turn swaps width and height); nil for none.
using TLevelFilterFactory = TLevelFilter (*)(void* data, TImageParams& params);

class TBitmapStore : public TCommonRefObject {
public:
    explicit TBitmapStore(const TImageParams& params);

    // Frees the attachments and their list, the bitmaps the level caches
    // own, then the lock.
    void Dispose() override;

    // Makes level (Level = level in the result) for a request of the format
    // and class (either nil); called under the lock, only while the level is
    // empty. When it raises, mip holds nil or a live bitmap, which
    // GetLevelBitmap frees when mip owns it.
    virtual void GetMipLevel(int32_t level, TCommonPixelFormat* format, TMipLevel& mip,
                             TBitmapClass wantedClass) = 0;
    // The bitmap when its format object is the format (or the format is nil)
    // and its class is the wanted class or descends from it (or none is
    // wanted); else nil.
    virtual TBitmap* AcceptBitmap(TBitmap* bitmap, TBitmapClass wantedClass, TCommonPixelFormat* format);

    // The level's bitmap in the format (nil: any; for a new copy the format
    // of the level's first bitmap) and class (nil: any): the first cached
    // bitmap accepted, else the level made (GetMipLevel) when it is empty and
    // accepted, else a copy of the level's first bitmap, kept. A negative
    // level fails the check "Assertion failure".
    TBitmap* GetLevelBitmap(int32_t level, TCommonPixelFormat* format, TBitmapClass wantedClass);

    // The attachment list, made on first use.
    TList* GetAttachments();

    const TImageParams& Params() const { return FParams; }
    // Given to every bitmap the store loads or makes. Set it before the
    // store is shared.
    const TBitmapProgressEvent& OnProgress() const { return FOnProgress; }
    void SetOnProgress(const TBitmapProgressEvent& event) { FOnProgress = event; }

protected:
    // Frees the attachments and their list. A descendant that frees what
    // level bitmaps look into calls it first in its Dispose.
    void FreeAttachments();

    TImageParams FParams;
    TBitmapProgressEvent FOnProgress;

private:
    void CoverLevel(int32_t level);
    void AddBitmap(int32_t level, TBitmap* bitmap, bool owns);
    TBitmap* FindAccepted(int32_t level, TBitmapClass wantedClass, TCommonPixelFormat* format);

    TSafeCriticalSection* FLock = nullptr;
    std::vector<TLevelCache> FLevels;
    TList* FAttachments = nullptr;
};

class TImage : public TCommonObject {
public:
    // Checks the store ("Assertion failure"), takes a reference and copies
    // its parameters.
    explicit TImage(TBitmapStore* store);

    // Frees the attachments and their list, then releases the store.
    void Dispose() override;
    // A new handle on the same store.
    virtual TImage* Clone() const;

    // The attachment list, made on first use.
    TList* GetAttachments();

    TBitmapStore* Store() const { return FStore; }
    const TImageParams& Params() const { return FParams; }
    int32_t Width() const { return FParams.Width; }
    int32_t Height() const { return FParams.Height; }
    TPoint Size() const { return {FParams.Width, FParams.Height}; }

private:
    TBitmapStore* FStore;
    TImageParams FParams;
    TList* FAttachments = nullptr;
};

// A picture over one bitmap (filled when SysImage starts; nil before): nil
// for a nil bitmap. The picture frees the bitmap when ownsBitmap is set,
// also when making it raises.
using TWrapBitmapAsImageProc = TImage* (*)(TBitmap* bitmap, bool ownsBitmap, const std::u16string& name);
extern TWrapBitmapAsImageProc WrapBitmapAsImage;

// The level to draw a picture of the size at the target size: the smallest
// level still larger than the target in both directions, or 0. A target
// width or height below 1 fails the check "Assertion failure".
int32_t MipLevelForSize(TPoint size, int32_t targetWidth, int32_t targetHeight);

// ---- picture loaders ----------------------------------------------------------------

// A loader: a store with one reference for the caller, or nil. On success it
// frees the stream when it owns it (after reading what it needs); when it
// declines it puts the stream's position back and frees nothing. It catches
// its own decoding errors; when an exception escapes all the same, the
// stream is still unfreed.
using TImageLoaderProc = TBitmapStore* (*)(TStream* stream, const std::u16string& name, bool ownsStream,
                                           TLevelFilterFactory filterFactory, void* filterData);

// Puts a declined stream back to the position where the loader found it.
// A stream that cannot even move there stays where it is: the loader's own
// decline is what its caller hears of. Never raises.
void RestoreLoaderPosition(TStream& stream, int64_t position) noexcept;

// One registry entry: the loader and its extensions, each with a leading ".".
struct TImageLoader {
    TImageLoaderProc Loader = nullptr;
    std::vector<std::u16string> Extensions;
};

// Appends a loader. Each extension loses its leading characters below 33 and
// one leading "*", and gets a leading "." unless it is empty or has one; its
// case is kept. At start-up only.
void RegisterImageLoader(TImageLoaderProc loader, const std::vector<std::u16string>& extensions);
// The registered loaders in registration order.
const std::vector<TImageLoader>& ImageLoaders();
// Drops the loaders registered after the first count. Only for test programs
// that register loaders of their own and take them away again.
void TruncateImageLoaders(size_t count);

// The first store a suitable loader returns, or nil. The loaders are asked
// in registration order; when the name has an extension (with its ".",
// ExtractFileExt) only those listing it (compared ignoring case, by the
// locale) are asked, when it has none all of them. An owned stream is freed
// in every case: by the loader that took it, here when none did, also when
// a loader raises (the exception then passes on).
TBitmapStore* LoadBitmapStore(TStream* stream, const std::u16string& name, bool ownsStream,
                              TLevelFilterFactory filterFactory, void* filterData);
// LoadImageFromStreamEx without owning the stream.
TImage* LoadImageFromStream(TStream* stream, const std::u16string& name);
// LoadBitmapStore without a level filter; a store comes back wrapped in a
// TImage that holds its only reference.
TImage* LoadImageFromStreamEx(TStream* stream, const std::u16string& name, bool ownsStream);
// Nil unless the file exists; opens it for reading, shared for reading, and
// loads it with the stream owned. Any exception gives nil (the stream has
// been freed then).
TImage* LoadImageFromFile(const std::u16string& fileName);
