#include "KivLib/Music/MusicTypes.h"

#include <span>

#include "KivLib/kivUTF8.h"
#include "KivLib/winFileAPI.h"
#include "KivLib/zuExceptions.h"
#include "KivLib/zuFileStream.h"
#include "KivLib/zuLog.h"
#include "KivLib/zuUnits.h"

TIsCompositeNameProc IsCompositeNameProc = nullptr;
TStreamWrapperClass* StreamWrapper = nullptr;

TStreamWrapperClass::TStreamWrapperClass() : FLock(New<TSafeCriticalSection>()) {}

void TStreamWrapperClass::Dispose()
{
    FreeAndNil(FLock);
    TCommonRefObject::Dispose();
}

TStream* TStreamWrapperClass::OpenStream(TCommonObject* owner, const std::u16string& name,
                                         const TStreamOpenHandler& handler)
{
    TScopedLock hold(FLock);
    if (handler.Code)
        return handler.Code(handler.Data, owner, name);
    if (IsCompositeNameProc && IsCompositeNameProc(name))
        return nullptr;
    return New<TFileStream>(name, GENERIC_READ_ACCESS, FILE_SHARE_READ_MODE, OPEN_EXISTING_DISPOSITION);
}

void TStreamWrapperClass::CloseStream(TCommonObject* owner, TStream* stream, const TStreamCloseHandler& handler)
{
    TScopedLock hold(FLock);
    if (handler.Code)
        handler.Code(handler.Data, owner, stream);
    else
        Free(stream);
}

int64_t TStreamWrapperClass::GetPosition(TStream& stream)
{
    TScopedLock hold(FLock);
    return stream.GetPosition();
}

int64_t TStreamWrapperClass::GetSize(TStream& stream)
{
    TScopedLock hold(FLock);
    return stream.GetSize();
}

int64_t TStreamWrapperClass::Seek(TStream& stream, int32_t origin, int64_t offset)
{
    TScopedLock hold(FLock);
    int64_t target = 0;
    switch (static_cast<TStreamOrigin>(origin)) {
    case TStreamOrigin::Begin:
        target = offset;
        break;
    case TStreamOrigin::Current:
        target = stream.GetPosition() + offset;
        break;
    case TStreamOrigin::End:
        target = stream.GetSize() - offset;
        break;
    default:
        KivAssert(false);
    }
    stream.SetPosition(target);
    return stream.GetPosition();
}

int64_t TStreamWrapperClass::Read(TStream& stream, void* buffer, int64_t count)
{
    TScopedLock hold(FLock);
    const auto n = static_cast<int32_t>(static_cast<uint32_t>(count));
    if (n <= 0)
        return 0;
    return stream.ReadBuf(std::span<uint8_t>(static_cast<uint8_t*>(buffer), static_cast<size_t>(n)), n);
}

// ---- the callbacks ------------------------------------------------------------------

namespace {

// Runs one callback's work; anything raised inside is logged and answered
// with -1, so that no exception unwinds through the library's frames.
template <class F>
int64_t Guarded(const char16_t* routine, F&& work) noexcept
{
    try {
        if (!StreamWrapper)
            return -1;
        return work(*StreamWrapper);
    } catch (const Exception& e) {
        try {
            GetLog()->WriteLine(u"!!! stream callback " + std::u16string(routine) + u": " +
                                Utf8ToWide(e.Message()));
        } catch (...) {
        }
    } catch (...) {
        try {
            GetLog()->WriteLine(u"!!! stream callback " + std::u16string(routine) + u": unknown exception");
        } catch (...) {
        }
    }
    return -1;
}

TStream& AsStream(void* stream)
{
    KivAssert(stream != nullptr);
    return *static_cast<TStream*>(stream);
}

extern "C" int64_t CallbackRead(void* stream, void* buffer, int32_t count)
{
    return Guarded(u"read", [&](TStreamWrapperClass& w) {
        return w.Read(AsStream(stream), buffer, static_cast<int64_t>(static_cast<uint32_t>(count)));
    });
}

extern "C" int64_t CallbackTell(void* stream)
{
    return Guarded(u"tell", [&](TStreamWrapperClass& w) { return w.GetPosition(AsStream(stream)); });
}

extern "C" int64_t CallbackSeek(void* stream, int32_t offset, int32_t origin)
{
    return Guarded(u"seek", [&](TStreamWrapperClass& w) {
        return w.Seek(AsStream(stream), origin, static_cast<int64_t>(offset));
    });
}

extern "C" int64_t CallbackSize(void* stream)
{
    return Guarded(u"size", [&](TStreamWrapperClass& w) { return w.GetSize(AsStream(stream)); });
}

extern "C" int64_t CallbackRead64(void* stream, void* buffer, int64_t count)
{
    return Guarded(u"read64", [&](TStreamWrapperClass& w) {
        KivAssert(count <= StreamCallbackReadLimit, StreamCallbackTooManyText);
        return w.Read(AsStream(stream), buffer, count);
    });
}

extern "C" int64_t CallbackSeek64(void* stream, int64_t offset, int32_t origin)
{
    return Guarded(u"seek64", [&](TStreamWrapperClass& w) { return w.Seek(AsStream(stream), origin, offset); });
}

void StartMusicTypes()
{
    StreamCallbacks = TStreamCallbacks{
        .Read = CallbackRead,
        .Tell = CallbackTell,
        .Seek = CallbackSeek,
        .Size = CallbackSize,
        .Read64 = CallbackRead64,
        .Tell64 = CallbackTell,
        .Seek64 = CallbackSeek64,
        .Size64 = CallbackSize,
    };
    StreamWrapper = New<TStreamWrapperClass>();
}

void EndMusicTypes()
{
    if (TStreamWrapperClass* w = std::exchange(StreamWrapper, nullptr))
        w->_Release();
}

TUnitRegistration Unit(TUnitOrder::MusicTypes, "MusicTypes", StartMusicTypes, EndMusicTypes);

}  // namespace

TStreamCallbacks StreamCallbacks{};
