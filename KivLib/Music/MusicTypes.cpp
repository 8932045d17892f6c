/*
 * Builds sound formats, turns durations and name suffixes into bounded integers, and lets C
 * libraries read the program's streams. A library calls one of the Callback routines with a stream
 * pointer; Guarded runs the work on the global StreamWrapper, whose method takes the lock, acts on
 * the stream and returns a count or position. StartMusicTypes fills the callback table and makes
 * the wrapper, EndMusicTypes drops it, and outside that span the callbacks answer -1.
 */
#include "KivLib/Music/MusicTypes.h"

#include <span>

#include "KivLib/kivUTF8.h"
#include "KivLib/winFileAPI.h"
#include "KivLib/zuExceptions.h"
#include "KivLib/zuFileStream.h"
#include "KivLib/zuLog.h"
#include "KivLib/zuUnits.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

TWaveFormatEx PcmFormat(uint16_t channels, uint32_t rate, uint16_t bits)
{
    TWaveFormatEx f;
    f.wFormatTag = WaveFormatPcm;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    // Set before the average, which is computed from it. 2 channels of 16 bits give 2 * 2 = 4
    // bytes a block, and at 44100 Hz 44100 * 4 = 176400 bytes a second.
    f.nBlockAlign = static_cast<uint16_t>(channels * (bits / 8));
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

const TWaveFormatEx DefaultSoundFormat = PcmFormat(2, 44100, 16);

int32_t TMediaInfo::IsVbr() const
{
    int32_t v;
    // Copied by bytes because the packed record puts Extra at offset 43, where an int32_t is not
    // aligned.
    std::memcpy(&v, Extra, sizeof v);
    return v;
}

void TMediaInfo::SetIsVbr(int32_t value)
{
    // Overwrites the first four bytes of Extra, which in an ADPCM record belong to the file's own
    // format data; meant for MPEG records alone.
    std::memcpy(Extra, &value, sizeof value);
}

uint32_t ClampDuration(double ms)
{
    // Written as a negation so that NaN, which fails every comparison, also gives 0.
    if (!(ms > 0))
        return 0;
    // Tested before the cast, since converting a double beyond the range of uint32_t is undefined.
    if (ms >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
        return std::numeric_limits<uint32_t>::max();
    // In the default rounding mode ties go to the even number: 2.5 gives 2 and 3.5 gives 4.
    return static_cast<uint32_t>(std::nearbyint(ms));
}

std::u16string CutStreamSuffix(const std::u16string& name)
{
    // A "?" at the very end counts here, unlike in GetStreamSuffix: "a?3?" is cut to "a?3", while
    // its suffix reads as 3.
    size_t q = name.rfind(u'?');
    return q == std::u16string::npos ? name : name.substr(0, q);
}

int32_t GetStreamSuffix(const std::u16string& name)
{
    if (name.size() < 2)
        return 0;
    // The search starts one before the last character, so a closing "?" is passed over; the length
    // check above keeps size() - 2 from wrapping.
    size_t q = name.rfind(u'?', name.size() - 2);
    if (q == std::u16string::npos)
        return 0;
    size_t i = q + 1;
    while (i < name.size() && name[i] == u' ')
        ++i;
    bool negative = false;
    if (i < name.size() && (name[i] == u'-' || name[i] == u'+'))
        negative = name[i++] == u'-';
    // The sign comes before the base mark: "a?-$1F" sets negative, then base 16, and reads 1 * 16
    // + 15 = 31, giving -31.
    int base = 10;
    if (i < name.size() && name[i] == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < name.size() && name[i] == u'0' && (name[i + 1] == u'x' || name[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // Accumulated in 64 bits and held at the 32-bit range: a suffix is a
    // small index, a huge one must not wrap into a valid-looking one.
    int64_t value = 0;
    for (; i < name.size(); ++i) {
        char16_t c = name[i];
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            break;
        value = std::min<int64_t>(value * base + digit, std::numeric_limits<int32_t>::max());
    }
    // The limit was applied before the sign, so the lowest result is -2147483647 and the negation
    // cannot overflow.
    return static_cast<int32_t>(negative ? -value : value);
}

TIsCompositeNameProc IsCompositeNameProc = nullptr;
TStreamWrapperClass* StreamWrapper = nullptr;

TStreamWrapperClass::TStreamWrapperClass() : FLock(New<TSafeCriticalSection>()) {}

void TStreamWrapperClass::Dispose()
{
    // Every operation locks FLock, so none may be running or follow once this is freed.
    FreeAndNil(FLock);
    TCommonRefObject::Dispose();
}

TStream* TStreamWrapperClass::OpenStream(TCommonObject* owner, const std::u16string& name,
                                         const TStreamOpenHandler& handler)
{
    TScopedLock hold(FLock);
    // A set handler decides alone, composite names included; its nil is passed on and no file is
    // tried. It runs with the lock held.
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
        // Counts back from the end, the reverse of C's SEEK_END: in a stream of 100 bytes an
        // offset of 10 gives 90.
        target = stream.GetSize() - offset;
        break;
    default:
        KivAssert(false);
    }
    stream.SetPosition(target);
    // Asked of the stream again, so the caller learns where it really stands.
    return stream.GetPosition();
}

int64_t TStreamWrapperClass::Read(TStream& stream, void* buffer, int64_t count)
{
    TScopedLock hold(FLock);
    // A count whose low half has the top bit set turns negative and reads nothing; this also keeps
    // the span's size from becoming huge.
    const auto n = static_cast<int32_t>(static_cast<uint32_t>(count));
    if (n <= 0)
        return 0;
    return stream.ReadBuf(std::span<uint8_t>(static_cast<uint8_t*>(buffer), static_cast<size_t>(n)), n);
}

int64_t TStreamWrapperClass::ReadUpTo(TStream& stream, void* buffer, int64_t count, int64_t endPosition)
{
    TScopedLock hold(FLock);
    // Position and read share one hold of the lock, so no other user of the wrapper can move the
    // stream between them. At position 90 with end 100, a count of 64 becomes 10.
    const int64_t n = std::min(count, endPosition - stream.GetPosition());
    if (n <= 0)
        return 0;
    // ReadBuf takes a 32-bit count, so a longer request is shortened and the caller must go by the
    // returned number.
    const auto n32 = static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
    return stream.ReadBuf(std::span<uint8_t>(static_cast<uint8_t*>(buffer), static_cast<size_t>(n32)), n32);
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
        // Writing the log can raise too, and an exception leaving a noexcept function ends the
        // program; hence the inner try.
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

// Called inside the work given to Guarded, so that a null stream ends as a log line and -1 and not
// as an exception in the library.
TStream& AsStream(void* stream)
{
    KivAssert(stream != nullptr);
    return *static_cast<TStream*>(stream);
}

extern "C" int64_t CallbackRead(void* stream, void* buffer, int32_t count)
{
    return Guarded(u"read", [&](TStreamWrapperClass& w) {
        // Widened without sign, then narrowed back in Read: a negative count arrives there
        // negative again and reads 0 bytes.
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
        // Checked before the stream is touched. A count at the limit still passes, and as the
        // limit fits in 32 bits, Read loses nothing of a positive count.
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
    // Tell and Size serve both widths, having the same signature in each; Read and Seek need a
    // form of their own for the wider arguments.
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
    // The global is cleared before the release, so a callback arriving during or after it finds
    // nil and answers -1, even if another holder keeps the object alive.
    if (TStreamWrapperClass* w = std::exchange(StreamWrapper, nullptr))
        w->_Release();
}

TUnitRegistration Unit(TUnitOrder::MusicTypes, "MusicTypes", StartMusicTypes, EndMusicTypes);

}  // namespace

// All eight addresses are null until StartMusicTypes runs, so the table must not be handed to a
// library earlier.
TStreamCallbacks StreamCallbacks{};
