// The ACM gate on msacm32: one conversion stream per call of the decoder,
// converted with the block-align flag, the caller's floating-point control
// words kept across the codec's code.
#include <windows.h>
// Behind windows.h.
#include <mmreg.h>
#include <msacm.h>

#include "KivLib/Music/AdpcmConverter.h"
#include "KivLib/zuFPUControl.h"
#include "KivLib/zuUnits.h"

namespace {

// OpenStream hands the portable records to ACM by cast and not by copy, so both types must
// describe the same bytes. This catches a change of size; the order of the fields has to be kept
// by hand.
static_assert(sizeof(WAVEFORMATEX) == sizeof(TWaveFormatEx), "the record the portable units hand over");

void* OpenStream(const TWaveFormatEx* source, const TWaveFormatEx* destination)
{
    HACMSTREAM stream = nullptr;
    auto* src = reinterpret_cast<WAVEFORMATEX*>(const_cast<TWaveFormatEx*>(source));
    auto* dst = reinterpret_cast<WAVEFORMATEX*>(const_cast<TWaveFormatEx*>(destination));
    // With no driver named, ACM looks for an installed one that converts between the two formats.
    // When none does, the caller gets nullptr.
    if (acmStreamOpen(&stream, nullptr, src, dst, nullptr, 0, 0, 0) != 0)
        return nullptr;
    return stream;
}

uint32_t StreamSize(void* stream, uint32_t sourceBytes)
{
    DWORD size = 0;
    // ACM_STREAMSIZEF_SOURCE asks how much output room sourceBytes of input need; 0 stands for a
    // failed query.
    if (acmStreamSize(static_cast<HACMSTREAM>(stream), sourceBytes, &size, ACM_STREAMSIZEF_SOURCE) != 0)
        return 0;
    return size;
}

bool Convert(void* stream, const uint8_t* source, uint32_t sourceBytes, uint8_t* destination, uint32_t destinationBytes,
             uint32_t& sourceUsed, uint32_t& destinationUsed)
{
    sourceUsed = destinationUsed = 0;
    auto* s = static_cast<HACMSTREAM>(stream);
    ACMSTREAMHEADER header{};
    header.cbStruct = sizeof header;
    header.pbSrc = const_cast<uint8_t*>(source);
    header.cbSrcLength = sourceBytes;
    header.pbDst = destination;
    header.cbDstLength = destinationBytes;
    if (acmStreamPrepareHeader(s, &header, 0) != 0)
        return false;
    TFPUState fpu = SaveFPU();
    // Block-align converts whole source blocks only, so sourceUsed can be less than sourceBytes:
    // with blocks of 1024 bytes, 2500 bytes in leave 452 unused.
    const MMRESULT rc = acmStreamConvert(s, &header, ACM_STREAMCONVERTF_BLOCKALIGN);
    RestoreFPU(fpu);
    // Runs before rc is looked at, so a failed conversion also gives up its prepared header.
    acmStreamUnprepareHeader(s, &header, 0);
    if (rc != 0)
        return false;
    sourceUsed = header.cbSrcLengthUsed;
    destinationUsed = header.cbDstLengthUsed;
    return true;
}

void CloseStream(void* stream)
{
    acmStreamClose(static_cast<HACMSTREAM>(stream), 0);
}

void StartAcmGate()
{
    SetAcmGate(TAcmGate{.Open = OpenStream, .Size = StreamSize, .Convert = Convert, .Close = CloseStream});
}

TUnitRegistration Unit(TUnitOrder::winAdpcmConverter, "winAdpcmConverter", StartAcmGate, nullptr);

}  // namespace
