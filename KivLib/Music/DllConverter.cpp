#include "KivLib/Music/DllConverter.h"

#include <cstring>

#include "KivLib/kivUTF8.h"
#include "KivLib/zuLog.h"

extern "C" void YAL_CDECL AppendDecodedData(void* context, const void* data, uint32_t count)
{
    // Called from the library's C frames: nothing may unwind into them.
    try {
        auto* buffer = static_cast<TLocalBuffer*>(context);
        if (!buffer || !data || count == 0)
            return;
        if (buffer->GetFree() < count)
            buffer->Grow(count);
        std::memcpy(buffer->GetWritePtr(), data, count);
        buffer->AddFill(count);
    } catch (const Exception& e) {
        try {
            GetLog()->WriteLine(u"!!! decoder library write: " + Utf8ToWide(e.Message()));
        } catch (...) {
        }
    } catch (...) {
    }
}

TDllConverter::TDllConverter(TDllDec* library) : FLibrary(library)
{
    FBlockSize = WavConverterBlockSize;
    FDecoded = New<TLocalBuffer>();
}

void TDllConverter::Dispose()
{
    if (FHandle && FLibrary)
        DllDestroyDecoder(*FLibrary, std::exchange(FHandle, 0));
    FreeAndNil(FDecoded);
    TWavConverter::Dispose();
}

bool TDllConverter::Open(const TMediaInfo& info)
{
    TWavConverter::Open(info);
    FDecoded->Format = PcmFormat(info.Format.nChannels, info.Format.nSamplesPerSec, 16);
    FDecoded->Grow(FBlockSize);
    if (!FLibrary || !FStream)
        return false;
    FHandle = DllCreateDecoder(*FLibrary, *FStream, StreamCallbacks, FDecoded, AppendDecodedData);
    // Without a decoder nothing can ever be decoded: the open fails, where
    // it would otherwise play silence as if it were the sound.
    return FHandle != 0;
}

bool TDllConverter::Decode(TLocalBuffer& buffer)
{
    if (!FHandle)
        return false;
    DllDecode(*FLibrary, FHandle);
    if (FDecoded->Fill() == 0)
        return false;
    return TWavConverter::Decode(*FDecoded);
}

void TDllConverter::Seek(uint32_t ms)
{
    if (!FHandle)
        return;
    FInput->SetFill(0);
    FDecoded->SetFill(0);
    FOutput->SetFill(0);
    // The library may move the position; the one it writes back is not used.
    uint32_t position = ms;
    DllSetPosition(*FLibrary, FHandle, &position);
}
