/*
 * Opens a show's files through a source and shares decoded pictures process-wide. LoadCachedImage
 * finds or adds the entry for an upper-cased name and source id under the cache lock, then fills
 * it under the entry's own lock from a provider, the file or a placeholder, in that order. Each
 * TSharedImage holds one reference on its entry, and the last release takes the entry out of the
 * name list. TFileAccessor sits on top, adding a filter, a fallback and a base folder. The unit
 * start must have run before the cache is used.
 */
#include "YalLib2/YalClasses/kivYalFileAccessor2.h"

#include <algorithm>

#include "KivLib/Graphics/SysBitmap.h"
#include "KivLib/kivHashLists.h"
#include "KivLib/kivStreamUtils.h"
#include "KivLib/winFileAPI.h"
#include "KivLib/zuFileUtils.h"
#include "KivLib/zuLoadCallBack.h"
#include "KivLib/zuStringUtils.h"
#include "KivLib/zuUnits.h"
#include "YalLib2/YalClasses/kivYalMissingImage.h"

namespace {

// The process-wide cache: the name list (upper-cased names to the list of
// entries, one per source id) and its lock. The counts are atomic so that
// they may be read without the lock.
struct TPictureCache {
    THashList* Names = nullptr;
    TSafeCriticalSection* Lock = nullptr;
    std::atomic<int64_t> LiveHandles{0};
    std::atomic<int64_t> Decoded{0};
    std::atomic<int64_t> Provided{0};
    std::atomic<int64_t> Placeholders{0};
};
TPictureCache Cache;

// Entries are matched by this number and not by the source's address, which a later source could
// reuse while entries of a freed one are still held.
std::atomic<uint32_t> NextSourceId{0};
TFileAccessor* DefaultAccessor = nullptr;

// Every cache entry's reference is taken and given back under the cache
// lock, so an entry is disposed of (and leaves the name list) while nobody
// can find it.
void ReleaseHandle(TImageHandle* handle)
{
    TScopedLock<TSafeCriticalSection> lock(Cache.Lock);
    handle->_Release();
}

// The progress of a cached store: the global load callback; the load always
// goes on (a stopped picture would be cached half made).
bool StoreProgress(void*, float)
{
    LoadCallback(nullptr);
    return true;
}

void StartFileAccessor()
{
    Cache.Names = New<THashList>(PictureCacheBuckets);
    Cache.Lock = New<TSafeCriticalSection>();
    DefaultAccessor = CreateDefaultFileAccessor();
}

// The name list and lock stay when entries are alive, because disposing of a TSharedImage later
// still locks Cache.Lock and its entry may still edit the list.
void FinishFileAccessor()
{
    FreeAndNil(DefaultAccessor);
    // Pictures still held keep working on the leftovers.
    if (Cache.LiveHandles.load() == 0) {
        FreeAndNil(Cache.Names);
        FreeAndNil(Cache.Lock);
    }
}

TUnitRegistration Unit(TUnitOrder::kivYalFileAccessor2, "kivYalFileAccessor2", StartFileAccessor,
                       FinishFileAccessor);

}  // namespace

// ---- streams and sources ---------------------------------------------------------------

int32_t TFileStreamEx::Write(std::span<const uint8_t> buffer, int32_t count, int32_t offset)
{
    try {
        return TFileStream::Write(buffer, count, offset);
    } catch (const Exception&) {
        return 0;
    }
}

TStream* OpenSharedDiskFile(const std::u16string& name)
{
    try {
        return New<TFileStreamEx>(name, GENERIC_READ_ACCESS,
                                  FILE_SHARE_READ_MODE | FILE_SHARE_WRITE_MODE | FILE_SHARE_DELETE_MODE,
                                  OPEN_EXISTING_DISPOSITION);
    } catch (const Exception&) {
        return nullptr;
    }
}

void TCallbackHandle::Dispose()
{
    // FSource is null once the source has been disposed of, so handle and source may go in either
    // order.
    if (FSource)
        FSource->RemoveProvider(this);
    TCommonObject::Dispose();
}

TFileSource::TFileSource()
{
    FLock = New<TSafeCriticalSection>();
    FProviderLock = New<TCriticalSection>();
    FId = NextSourceId.fetch_add(1);
}

void TFileSource::Dispose()
{
    if (FProviderLock) {
        // The inner block ends before FProviderLock is freed below, so the scoped lock is left
        // while its object still exists.
        TScopedLock<TCriticalSection> lock(FProviderLock);
        for (TCallbackHandle* handle : FProviders)
            handle->FSource = nullptr;
        FProviders.clear();
    }
    FreeAndNil(FProviderLock);
    FreeAndNil(FLock);
    TCommonRefObject::Dispose();
}

// The source lock covers OpenFile alone; asking for the size and all later reading happen outside
// it, so a slow reader does not hold up other opens.
TStream* TFileSource::OpenStream(const std::u16string& name)
{
    TStream* stream;
    {
        TScopedLock<TSafeCriticalSection> lock(FLock);
        stream = OpenFile(name);
    }
    if (!stream)
        return nullptr;
    // Holds the stream while its size is asked for, so a failure there frees it before null is
    // returned.
    TOwned<TStream> owned(stream);
    int64_t size;
    try {
        size = stream->GetSize();
    } catch (const Exception&) {
        return nullptr;
    }
    owned.release();
    auto window = MakeOwned<TPartialStream>(stream, true, 0, size);
    // The handler keeps a plain pointer to the source and takes no reference, so the source has to
    // outlive the reading of this stream.
    window->SetProgress(SourceProgressChunk, [this](TCommonObject*) { LoadCallback(this); });
    return window.release();
}

TImage* TFileSource::AskImageProviders(const std::u16string& name)
{
    std::vector<TCallbackHandle*> providers;
    {
        TScopedLock<TCriticalSection> lock(FProviderLock);
        // Working on a copy lets a provider run without the lock, and so add or remove providers
        // itself. The copy holds plain pointers: a handle must not be freed while a request may
        // still call it.
        providers = FProviders;
    }
    for (TCallbackHandle* handle : providers)
        if (TImage* image = handle->Call(name))
            return image;
    return nullptr;
}

TCallbackHandle* TFileSource::AddImageProvider(TImageProviderProc proc, void* data)
{
    KivAssert(proc != nullptr);
    TCallbackHandle* handle = New<TCallbackHandle>(this, proc, data);
    TScopedLock<TCriticalSection> lock(FProviderLock);
    FProviders.push_back(handle);
    return handle;
}

void TFileSource::RemoveProvider(TCallbackHandle* handle)
{
    TScopedLock<TCriticalSection> lock(FProviderLock);
    std::erase(FProviders, handle);
}

TStream* TRealFileSource::OpenFile(const std::u16string& name)
{
    return OpenSharedDiskFile(name);
}

// ---- the picture cache -------------------------------------------------------------------

TImageHandle::TImageHandle(TCommonObject* keyList, uint32_t sourceId) : FKeyList(keyList), FSourceId(sourceId)
{
    FLock = New<TSafeCriticalSection>();
    ++Cache.LiveHandles;
}

void TImageHandle::Dispose()
{
    // Leaving the list comes first, and under the cache lock held by ReleaseHandle, so no lookup
    // can pick up an entry whose store is being given back.
    if (auto* list = static_cast<TKeyItem*>(FKeyList)) {
        list->Remove(this);
        FKeyList = nullptr;
        // A name nobody holds any more leaves the list.
        if (list->Count() == 0 && Cache.Names) {
            // Copied so that the key passed to Remove does not depend on the list item being
            // removed.
            const std::u16string key = list->Key();
            Cache.Names->Remove(key);
        }
    }
    --Cache.LiveHandles;
    if (FStore) {
        TBitmapStore* store = FStore;
        FStore = nullptr;
        store->_Release();
    }
    FreeAndNil(FLock);
    TCommonRefObject::Dispose();
}

namespace {
// The store of a handle that must be given.
TBitmapStore* HandleStore(TImageHandle* handle)
{
    // Checked in a helper because the TImage base is built from the store before the constructor's
    // body runs.
    KivAssert(handle != nullptr);
    return handle->Store();
}
}  // namespace

TSharedImage::TSharedImage(TImageHandle* handle, bool adopt) : TImage(HandleStore(handle)), FHandle(handle)
{
    // The caller's reference becomes this picture's own; counting another would keep the entry
    // alive for good.
    if (adopt)
        return;
    TScopedLock<TSafeCriticalSection> lock(Cache.Lock);
    FHandle->_AddRef();
}

void TSharedImage::Dispose()
{
    if (FHandle) {
        TImageHandle* handle = FHandle;
        FHandle = nullptr;
        ReleaseHandle(handle);
    }
    TImage::Dispose();
}

TImage* TSharedImage::Clone() const
{
    // The copy takes its own reference on the entry and shares the store, so nothing is decoded
    // again.
    return New<TSharedImage>(FHandle);
}

TImage* LoadCachedImage(TFileSource* source, const std::u16string& name)
{
    KivAssert(source != nullptr);
    // Names differing only in case share an entry. Providers and the source get the spelling of
    // the request that does the loading.
    const std::u16string key = UpperCase(name);
    TImageHandle* handle = nullptr;
    {
        TScopedLock<TSafeCriticalSection> lock(Cache.Lock);
        TKeyItem* list = Cache.Names->GetOrAdd(key);
        for (int32_t i = 0; i < list->Count() && !handle; ++i) {
            auto* h = static_cast<TImageHandle*>(list->Get(i));
            // One name can hold several entries, one per source, so equal names from two sources
            // do not mix.
            if (h->SourceId() == source->Id()) {
                handle = h;
                // Taken before the cache lock is left; otherwise the last holder could dispose of
                // the entry while this thread waits for its lock.
                handle->_AddRef();
            }
        }
        if (!handle) {
            // A new entry starts with one reference, which serves as the lookup's own, so there is
            // no _AddRef here.
            handle = New<TImageHandle>(list, source->Id());
            list->Add(handle);
        }
    }
    // The reference of the lookup goes back on every path, unless the
    // picture handed out takes it over.
    struct TRelease {
        // Declared before the entry lock is taken, so it runs after that lock is left. The last
        // release frees FLock, which must not be held then.
        TImageHandle* Handle;
        ~TRelease()
        {
            if (Handle)
                ReleaseHandle(Handle);
        }
    } release{handle};

    {
        TScopedLock<TSafeCriticalSection> lock(handle->FLock);
        // A second thread with the same request waits above, then finds the flag set and skips
        // straight to the finished store.
        if (!handle->FLoaded) {
            TBitmapStore* store = nullptr;
            if (TImage* provided = source->AskImageProviders(name)) {
                store = provided->Store();
                if (store) {
                    // The store needs its own reference before the provider's picture is freed. A
                    // picture without a store counts as no answer, and the file is tried next.
                    store->_AddRef();
                    ++Cache.Provided;
                }
                Free(provided);
            }
            // Chooses the placeholder's text: false gives "not found", true means the file opened
            // but gave no picture.
            bool opened = false;
            if (!store) {
                if (TStream* stream = source->OpenStream(name)) {
                    opened = true;
                    const TOrientationHook& hook = source->OrientationHook();
                    store = LoadBitmapStore(stream, name, true, hook.Factory, hook.Data);
                    if (store)
                        ++Cache.Decoded;
                }
            }
            if (!store) {
                // The placeholder is cached like a real picture, so a file that appears later is
                // not seen until every holder of the entry has let go.
                if (TImage* missing = MakeMissingImage(name, opened, false)) {
                    store = missing->Store();
                    if (store) {
                        store->_AddRef();
                        ++Cache.Placeholders;
                    }
                    Free(missing);
                }
            }
            if (store)
                store->SetOnProgress({.Code = StoreProgress, .Data = nullptr});
            handle->FStore = store;
            // Set last, so an exception above leaves the entry unloaded. It is also set when there
            // is no store, and threads already waiting then get null without another try.
            handle->FLoaded = true;
        }
    }
    if (!handle->FStore)
        return nullptr;
    TSharedImage* image = New<TSharedImage>(handle, true);
    // The picture now owns the lookup's reference; without this line the guard would give it back
    // a second time.
    release.Handle = nullptr;
    return image;
}

TPictureCacheCounts PictureCacheCounts()
{
    // The counters are read one after another without the lock, so during loading they need not
    // belong to the same moment.
    return {.LiveHandles = Cache.LiveHandles.load(),
            .Decoded = Cache.Decoded.load(),
            .Provided = Cache.Provided.load(),
            .Placeholders = Cache.Placeholders.load()};
}

std::vector<std::u16string> MissingImageLines(const std::u16string& name, bool opened, bool video)
{
    const char16_t* first = video ? (opened ? VideoLoadErrorText : VideoNotFoundText)
                                  : (opened ? ImageLoadErrorText : ImageNotFoundText);
    // For C:\show\a.jpg that did not open: "Image not found:", "a.jpg", "Path:", "C:\show".
    return {first, ExtractFileName(name), PlaceholderPathText, ExtractFilePath(name, false)};
}

TImage* MakeMissingImage(const std::u16string& name, bool opened, bool video)
{
    try {
        return RenderMissingImage(MissingImageLines(name, opened, video));
    } catch (const Exception&) {
        return nullptr;
    }
}

// ---- the accessor ------------------------------------------------------------------------

TFileAccessor::TFileAccessor(TFileSource* source) : FSource(source)
{
    KivAssert(source != nullptr);
    FSource->_AddRef();
}

void TFileAccessor::Dispose()
{
    if (FSource) {
        TFileSource* source = FSource;
        FSource = nullptr;
        source->_Release();
    }
    TCommonObject::Dispose();
}

TFileAccessor* TFileAccessor::Clone()
{
    TFileAccessor* copy = New<TFileAccessor>(FSource);
    copy->FBaseFolder = FBaseFolder;
    return copy;
}

TStream* TFileAccessor::Open(const std::u16string& name)
{
    TStream* stream = FSource->OpenStream(name);
    // The filter sees streams from the source but not those from the fallback. If it sets the
    // stream to null, the fallback is asked as well.
    if (stream && FFilter)
        FFilter(name, stream);
    if (!stream && FFallback)
        stream = FFallback(name);
    return stream;
}

bool TFileAccessor::ResolvePath(std::u16string& name)
{
    if (!name.empty() && FileExists(name))
        return true;
    if (FBaseFolder.empty())
        return false;
    // Only the last part of the name is kept: with base folder D:\show, C:\old\a.jpg is looked up
    // as D:\show\a.jpg. The caller's name changes only when that file exists.
    const std::u16string fileName = ExtractFileName(name);
    if (fileName.empty())
        return false;
    const std::u16string candidate = IncludeTrailingBackslash(FBaseFolder) + fileName;
    if (!FileExists(candidate))
        return false;
    name = candidate;
    return true;
}

TStream* TFileAccessor::OpenRealFile(const std::u16string& name)
{
    // ResolvePath may rewrite its argument, so it works on a copy of the caller's name.
    std::u16string path = name;
    if (!ResolvePath(path))
        return nullptr;
    return OpenSharedDiskFile(path);
}

TImage* TFileAccessor::LoadImage(const std::u16string& name)
{
    return LoadCachedImage(FSource, name);
}

TFileAccessor* AccessorOverNewSource(TFileSource* source)
{
    TFileAccessor* accessor;
    try {
        accessor = New<TFileAccessor>(source);
    } catch (...) {
        source->_Release();
        throw;
    }
    // The source was made with one reference and the accessor added a second; dropping the first
    // leaves the accessor as sole holder.
    source->_Release();
    return accessor;
}

TFileAccessor* CreateDefaultFileAccessor()
{
    TOwned<TFileAccessor> accessor(AccessorOverNewSource(New<TRealFileSource>()));
    // DefaultAccessor is still null when the unit start calls this, so the first accessor keeps an
    // empty base folder.
    if (DefaultAccessor)
        accessor->SetBaseFolder(DefaultAccessor->BaseFolder());
    return accessor.release();
}

TFileAccessor* DefaultFileAccessor()
{
    // The unit keeps ownership and frees the accessor at its finish, so callers must not free it.
    return DefaultAccessor;
}
