#include "kivImage.h"

#include <string>

#include "../zuExceptions.h"
#include "../zuFileStream.h"
#include "../zuFileUtils.h"
#include "../zuStringUtils.h"
#include "../zuUnits.h"

TWrapBitmapAsImageProc WrapBitmapAsImage = nullptr;

namespace {

// Both the level array and each level's bitmap array start at this many
// slots and double.
constexpr size_t FirstCacheSlots = 4;
constexpr size_t FirstLoaderSlots = 8;

std::vector<TImageLoader> Loaders;

// The slot count after growing from current until it exceeds index.
size_t GrownSlots(size_t current, size_t index)
{
    size_t n = current < FirstCacheSlots ? FirstCacheSlots : current;
    while (n <= index)
        n *= 2;
    return n;
}

// A level on its way into the cache: its bitmap, when the level owns it, is
// freed unless it got there. GetMipLevel may raise with a bitmap in the
// level (a level filter that fails once the level was loaded), and adding it
// may fail; a retry then makes the level anew and nothing is left behind.
class TPendingLevel {
public:
    TPendingLevel() = default;
    TPendingLevel(const TPendingLevel&) = delete;
    TPendingLevel& operator=(const TPendingLevel&) = delete;
    ~TPendingLevel()
    {
        if (Mip.Owns)
            Free(Mip.Bitmap);
    }
    // The cache holds the bitmap now.
    void Cached() { Mip = {}; }

    TMipLevel Mip;
};

// Frees the items and the list a variable holds; the variable reads nil
// while the items go.
void FreeAttachmentList(TList*& list)
{
    FreeListItemsDetached(list);
    FreeAndNil(list);
}

std::u16string NormalizeExtension(const std::u16string& extension)
{
    size_t start = 0;
    while (start < extension.size() && extension[start] < 33)
        ++start;
    std::u16string e = extension.substr(start);
    if (!e.empty() && e[0] == u'*')
        e.erase(0, 1);
    if (!e.empty() && e[0] != u'.')
        return u"." + e;
    return e;
}

bool ListsExtension(const TImageLoader& entry, const std::u16string& extension)
{
    for (const std::u16string& e : entry.Extensions)
        if (CompareTextW(e, extension, true) == 0)
            return true;
    return false;
}

void FinishKivImage()
{
    Loaders.clear();
    Loaders.shrink_to_fit();
}

TUnitRegistration Unit(TUnitOrder::kivImage, "kivImage", nullptr, FinishKivImage);

}  // namespace

// ---- TBitmapStore -----------------------------------------------------------------------

TBitmapStore::TBitmapStore(const TImageParams& params) : FParams(params)
{
    FLock = New<TSafeCriticalSection>();
}

void TBitmapStore::Dispose()
{
    FreeAttachments();
    for (TLevelCache& cache : FLevels) {
        for (int32_t i = cache.FirstOwned; i < cache.Count; ++i)
            Free(cache.Bitmaps[size_t(i)]);
        cache = {};
    }
    FLevels.clear();
    FreeAndNil(FLock);
    TCommonRefObject::Dispose();
}

void TBitmapStore::FreeAttachments()
{
    FreeAttachmentList(FAttachments);
}

TBitmap* TBitmapStore::AcceptBitmap(TBitmap* bitmap, TBitmapClass wantedClass, TCommonPixelFormat* format)
{
    if (format && bitmap->PixelFormat() != format)
        return nullptr;
    if (wantedClass && !BitmapClassInheritsFrom(bitmap->BitmapClass(), wantedClass))
        return nullptr;
    return bitmap;
}

void TBitmapStore::CoverLevel(int32_t level)
{
    if (size_t(level) >= FLevels.size())
        FLevels.resize(GrownSlots(FLevels.size(), size_t(level)));
}

void TBitmapStore::AddBitmap(int32_t level, TBitmap* bitmap, bool owns)
{
    TLevelCache& cache = FLevels[size_t(level)];
    if (size_t(cache.Count) >= cache.Bitmaps.size())
        cache.Bitmaps.resize(GrownSlots(cache.Bitmaps.size(), size_t(cache.Count)));
    // Only a level's first bitmap can come from the loader.
    if (cache.Count == 0 && !owns)
        cache.FirstOwned = 1;
    cache.Bitmaps[size_t(cache.Count)] = bitmap;
    ++cache.Count;
}

TBitmap* TBitmapStore::FindAccepted(int32_t level, TBitmapClass wantedClass, TCommonPixelFormat* format)
{
    const TLevelCache& cache = FLevels[size_t(level)];
    for (int32_t i = 0; i < cache.Count; ++i)
        if (TBitmap* b = AcceptBitmap(cache.Bitmaps[size_t(i)], wantedClass, format))
            return b;
    return nullptr;
}

TBitmap* TBitmapStore::GetLevelBitmap(int32_t level, TCommonPixelFormat* format, TBitmapClass wantedClass)
{
    KivAssert(level >= 0);
    const TScopedLock hold(FLock);
    CoverLevel(level);
    if (TBitmap* b = FindAccepted(level, wantedClass, format))
        return b;

    // The level is read again after every call below: making a level asks
    // for the levels above it, which may grow the array.
    if (FLevels[size_t(level)].Count == 0) {
        TPendingLevel pending;
        GetMipLevel(level, format, pending.Mip, wantedClass);
        const TMipLevel mip = pending.Mip;
        if (!mip.Bitmap)
            AssertFailed(__FILE_NAME__, __LINE__,
                         "\"" + ClassName() + ".GetMipLevel(" + std::to_string(level) + ")\"" + MipLevelNotAssigned);
        if (mip.Level != level)
            AssertFailed(__FILE_NAME__, __LINE__, MipLevelIndexError);
        AddBitmap(level, mip.Bitmap, mip.Owns);
        pending.Cached();
        if (TBitmap* b = AcceptBitmap(mip.Bitmap, wantedClass, format))
            return b;
    }

    const TBitmap* model = FLevels[size_t(level)].Bitmaps[0];
    if (!format) {
        format = model->PixelFormat();
        KivAssert(format != nullptr, NoDefaultFormatError);
    }
    TOwned<TBitmap> copy(model->CreateCopy(format, wantedClass, FOnProgress.Code, FOnProgress.Data));
    KivAssert(copy != nullptr, InvalidBitmapParameters);
    AddBitmap(level, copy.get(), true);
    return copy.release();
}

TList* TBitmapStore::GetAttachments()
{
    const TScopedLock hold(FLock);
    if (!FAttachments)
        FAttachments = New<TList>();
    return FAttachments;
}

// ---- TImage -----------------------------------------------------------------------------

namespace {

TBitmapStore* CheckedStore(TBitmapStore* store)
{
    KivAssert(store != nullptr);
    return store;
}

}  // namespace

TImage::TImage(TBitmapStore* store) : FStore(CheckedStore(store)), FParams(store->Params())
{
    FStore->_AddRef();
}

void TImage::Dispose()
{
    FreeAttachmentList(FAttachments);
    if (TBitmapStore* store = std::exchange(FStore, nullptr))
        store->_Release();
    TCommonObject::Dispose();
}

TImage* TImage::Clone() const
{
    return New<TImage>(FStore);
}

TList* TImage::GetAttachments()
{
    if (!FAttachments)
        FAttachments = New<TList>();
    return FAttachments;
}

// ---- mip level choice -------------------------------------------------------------------

int32_t MipLevelForSize(TPoint size, int32_t targetWidth, int32_t targetHeight)
{
    KivAssert(targetWidth > 0);
    KivAssert(targetHeight > 0);
    int64_t w = size.X;
    int64_t h = size.Y;
    int32_t n = -1;
    while (w > targetWidth && h > targetHeight) {
        ++n;
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    return n < 0 ? 0 : n;
}

// ---- loader registry --------------------------------------------------------------------

void RestoreLoaderPosition(TStream& stream, int64_t position) noexcept
{
    try {
        stream.SetPosition(position);
    } catch (...) {
    }
}

void RegisterImageLoader(TImageLoaderProc loader, const std::vector<std::u16string>& extensions)
{
    TImageLoader entry;
    entry.Loader = loader;
    for (const std::u16string& e : extensions)
        entry.Extensions.push_back(NormalizeExtension(e));
    if (Loaders.size() == Loaders.capacity())
        Loaders.reserve(Loaders.empty() ? FirstLoaderSlots : 2 * Loaders.capacity());
    Loaders.push_back(std::move(entry));
}

const std::vector<TImageLoader>& ImageLoaders()
{
    return Loaders;
}

void TruncateImageLoaders(size_t count)
{
    if (count < Loaders.size())
        Loaders.resize(count);
}

TBitmapStore* LoadBitmapStore(TStream* stream, const std::u16string& name, bool ownsStream,
                              TLevelFilterFactory filterFactory, void* filterData)
{
    const std::u16string extension = name.empty() ? std::u16string() : ExtractFileExt(name);
    // An owned stream goes here unless a loader made a store (which freed it).
    TOwned<TStream> owned(ownsStream ? stream : nullptr);
    for (const TImageLoader& entry : Loaders) {
        if (!extension.empty() && !ListsExtension(entry, extension))
            continue;
        if (TBitmapStore* store = entry.Loader(stream, name, ownsStream, filterFactory, filterData)) {
            owned.release();
            return store;
        }
    }
    return nullptr;
}

TImage* LoadImageFromStream(TStream* stream, const std::u16string& name)
{
    return LoadImageFromStreamEx(stream, name, false);
}

TImage* LoadImageFromStreamEx(TStream* stream, const std::u16string& name, bool ownsStream)
{
    TBitmapStore* store = LoadBitmapStore(stream, name, ownsStream, nullptr, nullptr);
    if (!store)
        return nullptr;
    // The image takes a reference of its own; the loader's goes here.
    auto loaded = TRefPtr<TBitmapStore>::Adopt(store);
    return New<TImage>(store);
}

TImage* LoadImageFromFile(const std::u16string& fileName)
{
    if (!FileExists(fileName))
        return nullptr;
    try {
        // From here on LoadBitmapStore frees the stream, whatever happens.
        auto* stream = New<TFileStream>(fileName, GENERIC_READ_ACCESS, FILE_SHARE_READ_MODE,
                                        OPEN_EXISTING_DISPOSITION);
        return LoadImageFromStreamEx(stream, fileName, true);
    } catch (...) {
        return nullptr;
    }
}
