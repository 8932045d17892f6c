/*
 * Turns a media kind into a freshly made converter and publishes that factory through a global
 * procedure pointer. The pointer is set by the unit's start routine and cleared by its end
 * routine, so a call through it is valid only between the two. Plain kinds are built at once,
 * while the others first ask whether their decoder is available.
 */
#include "KivLib/Music/winWavConverters.h"

#include "KivLib/Music/AdpcmConverter.h"
#include "KivLib/Music/DllConverter.h"
#include "KivLib/Music/FFMpegConverter.h"
#include "KivLib/Music/winMpegConverter.h"
#include "KivLib/zuUnits.h"

TCreateWavConverterProc CreateWavConverterProc = nullptr;

TWavConverter* CreateWavConverter(TStream*, const std::u16string& name, const TMediaInfo& info)
{
    switch (info.FileType) {
    case TMusicFileType::mftWav:
        return New<TWavConverter>();
    case TMusicFileType::mftAdpcm:
        return New<TAdpcmConverter>();
    case TMusicFileType::mftMpeg:
        return New<TMpegConverter>();
    case TMusicFileType::mftWma:
    case TMusicFileType::mftOgg:
    case TMusicFileType::mftApe:
    case TMusicFileType::mftAac: {
        // These four kinds share one converter class; the slot found here picks the library that
        // the converter is given.
        TDecoderSlot slot;
        DecoderSlotOf(info.FileType, slot);
        TDllDec* library = DecoderDll(slot);
        return library ? New<TDllConverter>(library) : nullptr;
    }
    case TMusicFileType::mftFFMpeg:
        return FFMpegAudioHeld() ? New<TFFMpegConverter>(name) : nullptr;
    default:
        KivAssert(false);
        return nullptr;
    }
}

namespace {

void StartConverters()
{
    CreateWavConverterProc = CreateWavConverter;
}

void EndConverters()
{
    CreateWavConverterProc = nullptr;
}

TUnitRegistration Unit(TUnitOrder::winWavConverters, "winWavConverters", StartConverters, EndConverters);

}  // namespace
