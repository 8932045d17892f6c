// File sources, the file accessor and the shared picture cache.
//
// Every file a show needs (its description, pictures, sounds, fonts,
// libraries) is opened through a TFileAccessor. The accessor holds one
// counted reference on a TFileSource that knows where the files live: on
// disk (TRealFileSource, here), in a disk project with a file map or in the
// show container (TMappedFileSource and TPackedFileSource,
// kivYalLoader2.h). Pictures go through the shared picture cache: every
// holder of the same picture name of the same source shares one decoded
// picture (TSharedImage), whatever thread asks; names of generated pictures
// are answered by the picture providers registered on the source; a picture
// that cannot be had becomes a placeholder that names the file.
//
// Ownership: an accessor owns nothing but its source reference; a source is
// freed when its last holder releases it; a TSharedImage belongs to whoever
// asked for it; a cache entry (TImageHandle) lives while a TSharedImage or a
// load in progress holds it, its picture store as long as the entry. Every
// stream Open gives belongs to the caller.
//
// Locks: each source has its own lock around OpenFile, so one source opens
// one file at a time. The cache has one global lock for the hash list, the
// entries' reference counts and their removal, held only for bookkeeping;
// each entry has its own lock, held for the whole first load of that entry,
// so a second thread asking for the same name and source waits and shares
// the result while other entries load in parallel. The cache lock and an
// entry lock are never held together, except that an entry's Dispose (and
// with it the release of its store) runs under the cache lock.
//
// Raises: opening never raises (a missing or unreadable file gives nil); an
// exception a picture loader or provider raises passes to the caller of
// LoadCachedImage after the locks are left, and the entry stays unloaded so
// that the next request tries again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KivLib/Graphics/kivImage.h"
#include "KivLib/SysLock.h"
#include "KivLib/kivStream.h"
#include "KivLib/zuFileStream.h"
#include "KivLib/zuTypes.h"

class TFileSource;
class TFileAccessor;

// The chunk a source's streams ask their progress for (the window stream
// cuts it to its largest chunk with a handler).
constexpr int32_t SourceProgressChunk = 32768;

// The buckets of the picture cache's name list.
constexpr int32_t PictureCacheBuckets = 9997;

// The first lines of the placeholder of a picture or video that could not
// be had, and the line before its folder.
constexpr const char16_t* ImageNotFoundText = u"Image not found:";
constexpr const char16_t* ImageLoadErrorText = u"Image load error:";
constexpr const char16_t* VideoNotFoundText = u"Video not found:";
constexpr const char16_t* VideoLoadErrorText = u"Video load error:";
constexpr const char16_t* PlaceholderPathText = u"Path:";
// Its colours (0xAARRGGBB): opaque yellow text on opaque blue, and the scale
// the text is rendered at.
constexpr uint32_t PlaceholderTextColor = 0xFFFFFF00u;
constexpr uint32_t PlaceholderBackColor = 0xFF0000FFu;
constexpr float PlaceholderTextScale = 0.25f;

// A disk file stream whose failed writes report 0 bytes instead of raising.
class TFileStreamEx : public TFileStream {
public:
    using TFileStream::TFileStream;
    int32_t Write(std::span<const uint8_t> buffer, int32_t count, int32_t offset) override;
};

// One picture provider of a source: the function (user data, source, name)
// giving a picture or nil. Freeing the handle takes it off its source.
using TImageProviderProc = TImage* (*)(void* data, TFileSource* source, const std::u16string& name);

class TCallbackHandle : public TCommonObject {
public:
    TCallbackHandle(TFileSource* source, TImageProviderProc proc, void* data)
        : FSource(source), FProc(proc), FData(data)
    {
    }
    // Takes the handle off its source's list (when the source still lives).
    void Dispose() override;

    TImage* Call(const std::u16string& name) { return FProc(FData, FSource, name); }
    TFileSource* Source() const { return FSource; }

private:
    friend class TFileSource;
    TFileSource* FSource;
    TImageProviderProc FProc;
    void* FData;
};

// The turning hook of a source: the level filter factory and its data that
// the picture loaders get with every picture stream (nil: pictures as
// stored).
struct TOrientationHook {
    TLevelFilterFactory Factory = nullptr;
    void* Data = nullptr;
};

// Where the files of a show live.
class TFileSource : public TCommonRefObject {
public:
    // Takes the next source id.
    TFileSource();
    // Frees the locks; providers still registered are detached (their
    // owners free them).
    void Dispose() override;

    // The stream of the name, or nil; runs under the source lock. Never
    // raises.
    virtual TStream* OpenFile(const std::u16string& name) = 0;

    // OpenFile under the source lock; a stream is wrapped in a window over
    // the whole of it (owning it) whose progress calls the global load
    // callback. Nil when nothing opened.
    TStream* OpenStream(const std::u16string& name);
    // The first picture a provider gives, asked in registration order; nil
    // when none answers.
    TImage* AskImageProviders(const std::u16string& name);
    // Appends a provider; the caller frees the handle to take it off.
    TCallbackHandle* AddImageProvider(TImageProviderProc proc, void* data);

    uint32_t Id() const { return FId; }
    const TOrientationHook& OrientationHook() const { return FOrientation; }
    // Set while the source is made ready, before any picture is asked for.
    void SetOrientationHook(const TOrientationHook& hook) { FOrientation = hook; }

private:
    friend class TCallbackHandle;
    void RemoveProvider(TCallbackHandle* handle);

    TSafeCriticalSection* FLock = nullptr;
    // Guards the provider list alone, so that providers may run in parallel.
    TCriticalSection* FProviderLock = nullptr;
    std::vector<TCallbackHandle*> FProviders;
    uint32_t FId = 0;
    TOrientationHook FOrientation;
};

// Disk files: the name is a path, opened for reading (others may read, write
// and delete).
class TRealFileSource : public TFileSource {
public:
    TStream* OpenFile(const std::u16string& name) override;
};

// Opens a disk file for reading, others may read, write and delete; nil when
// that fails.
TStream* OpenSharedDiskFile(const std::u16string& name);

// A cache entry: one picture name of one source.
class TImageHandle : public TCommonRefObject {
public:
    TImageHandle(TCommonObject* keyList, uint32_t sourceId);
    // Runs under the cache lock: leaves its key list, counts the live
    // entries down, releases the store, frees its lock.
    void Dispose() override;

    TBitmapStore* Store() const { return FStore; }
    uint32_t SourceId() const { return FSourceId; }

private:
    friend TImage* LoadCachedImage(TFileSource*, const std::u16string&);
    TSafeCriticalSection* FLock = nullptr;
    TCommonObject* FKeyList;
    TBitmapStore* FStore = nullptr;
    bool FLoaded = false;
    uint32_t FSourceId;
};

// A picture handed out by the cache: a TImage on the entry's store that also
// holds a reference on the entry.
class TSharedImage : public TImage {
public:
    // Takes a reference on the handle, or, with adopt, takes over one its
    // caller holds.
    explicit TSharedImage(TImageHandle* handle, bool adopt = false);
    // Releases the entry under the cache lock, then the picture's teardown.
    void Dispose() override;
    TImage* Clone() const override;

    TImageHandle* Handle() const { return FHandle; }

private:
    TImageHandle* FHandle;
};

// The shared picture of the name through the source: from the cache, else
// from the source's providers, else decoded from the file, else the
// placeholder; nil only when not even the placeholder can be made.
TImage* LoadCachedImage(TFileSource* source, const std::u16string& name);

// What the cache holds and has done, for tests and measurements.
struct TPictureCacheCounts {
    int64_t LiveHandles = 0;
    // Stores made from files (decodes), answered by providers, placeholders.
    int64_t Decoded = 0;
    int64_t Provided = 0;
    int64_t Placeholders = 0;
};
TPictureCacheCounts PictureCacheCounts();

// The placeholder of a picture (or, with video, a clip) that could not be
// had: four lines, "Image not found:" (or "Image load error:" when the file
// opened but did not decode; "Video ..." likewise), the name's last part,
// "Path:", its folder without the trailing backslash. Nil when it cannot be
// made.
TImage* MakeMissingImage(const std::u16string& name, bool opened, bool video);
// The four lines of that placeholder.
std::vector<std::u16string> MissingImageLines(const std::u16string& name, bool opened, bool video);

// The handle every part uses to open a show file, a disk file or a picture.
class TFileAccessor : public TCommonObject {
public:
    // A fallback answers a name the source has none for; a filter may
    // replace a stream just opened (freeing the one it replaces).
    using TFallback = std::function<TStream*(const std::u16string& name)>;
    using TFilter = std::function<void(const std::u16string& name, TStream*& stream)>;

    // Takes a reference on the source, which must be given.
    explicit TFileAccessor(TFileSource* source);
    // Releases the source reference.
    void Dispose() override;
    // A new accessor on the same source and base folder (without fallback
    // and filter).
    virtual TFileAccessor* Clone();

    // The source's stream, passed through the filter; the fallback's answer
    // when there is none. Nil when nothing opened.
    TStream* Open(const std::u16string& name);
    // True when the name is an existing file; else, when the base folder
    // joined with the name's last part is one, the name becomes that path
    // and the result is true; else false.
    bool ResolvePath(std::u16string& name);
    // A disk stream on the name as ResolvePath settles it (never through the
    // source); nil when there is none or it does not open.
    TStream* OpenRealFile(const std::u16string& name);
    // LoadCachedImage on the accessor's source; the caller owns the result.
    TImage* LoadImage(const std::u16string& name);

    TFileSource* Source() const { return FSource; }
    const std::u16string& BaseFolder() const { return FBaseFolder; }
    void SetBaseFolder(const std::u16string& folder) { FBaseFolder = folder; }
    void SetFallback(TFallback fallback) { FFallback = std::move(fallback); }
    void SetFilter(TFilter filter) { FFilter = std::move(filter); }
    bool HasFilter() const { return static_cast<bool>(FFilter); }

private:
    TFileSource* FSource;
    TFallback FFallback;
    TFilter FFilter;
    std::u16string FBaseFolder;
};

// A new accessor on a source just made, taking over its creator's reference
// (the accessor then holds the only one; the source is released also when
// making the accessor raises).
TFileAccessor* AccessorOverNewSource(TFileSource* source);
// A new accessor on a new disk source (holding its only reference), with the
// base folder of the default accessor when there is one.
TFileAccessor* CreateDefaultFileAccessor();
// The process-wide default accessor (made when the unit starts; nil before).
TFileAccessor* DefaultFileAccessor();
