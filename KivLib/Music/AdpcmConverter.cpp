#include "KivLib/Music/AdpcmConverter.h"

#include <algorithm>
#include <utility>

namespace {

void* NoOpen(const TWaveFormatEx*, const TWaveFormatEx*)
{
    return nullptr;
}
uint32_t NoSize(void*, uint32_t)
{
    return 0;
}
bool NoConvert(void*, const uint8_t*, uint32_t, uint8_t*, uint32_t, uint32_t& sourceUsed, uint32_t& destinationUsed)
{
    sourceUsed = destinationUsed = 0;
    return false;
}
void NoClose(void*) {}

TAcmGate Gate{.Open = NoOpen, .Size = NoSize, .Convert = NoConvert, .Close = NoClose};

}  // namespace

const TAcmGate& AcmGate()
{
    return Gate;
}

void SetAcmGate(const TAcmGate& gate)
{
    Gate.Open = gate.Open ? gate.Open : NoOpen;
    Gate.Size = gate.Size ? gate.Size : NoSize;
    Gate.Convert = gate.Convert ? gate.Convert : NoConvert;
    Gate.Close = gate.Close ? gate.Close : NoClose;
}

TAdpcmConverter::TAdpcmConverter()
{
    FBlockSize = AdpcmBlockSize;
    FDecoded = New<TLocalBuffer>();
}

void TAdpcmConverter::Dispose()
{
    if (void* stream = std::exchange(FAcmStream, nullptr))
        AcmGate().Close(stream);
    FreeAndNil(FDecoded);
    TWavConverter::Dispose();
}

bool TAdpcmConverter::Open(const TMediaInfo& info)
{
    // An input block must hold at least one whole ADPCM block, or nothing
    // would ever be converted.
    FBlockSize = std::max<uint32_t>(AdpcmBlockSize, info.Format.nBlockAlign);
    TWavConverter::Open(info);
    FDecoded->Format = PcmFormat(info.Format.nChannels, info.Format.nSamplesPerSec, 16);
    FDecoded->Grow(FBlockSize);
    return true;
}

bool TAdpcmConverter::ConvertBlock(TLocalBuffer& target)
{
    const TAcmGate& acm = AcmGate();
    // Format and Extra lie together: one format record with its extra data.
    // Opening a stream loads the codec's driver, which costs far more than
    // converting a block: it is opened once.
    if (!FAcmStream)
        FAcmStream = acm.Open(&FMediaInfo.Format, &FDecoded->Format);
    void* stream = FAcmStream;
    if (!stream)
        return false;
    const uint32_t size = acm.Size(stream, FInput->Fill());
    if (size == 0)
        return false;
    target.Reserve(size);
    uint32_t taken = 0, written = 0;
    const bool ok = acm.Convert(stream, FInput->GetData(), FInput->Fill(), target.GetWritePtr(), target.GetFree(),
                                taken, written);
    // What the codec wrote, not what it might have needed; what it did not
    // take waits for the next block.
    target.AddFill(std::min(written, target.GetFree()));
    FInput->Consume(ok ? taken : FInput->Fill());
    return ok;
}

bool TAdpcmConverter::Decode(TLocalBuffer& buffer)
{
    // Without a resampler the decoded PCM is the output as it stands: the
    // codec writes it there directly.
    if (!FResampler)
        return ConvertBlock(*FOutput);
    if (!ConvertBlock(*FDecoded))
        return false;
    return TWavConverter::Decode(*FDecoded);
}
