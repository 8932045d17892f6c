/*
 * Delivers WAVE data in blocks of a requested size, converted to another PCM format once
 * SetOutputFormat was called. FillOutput loops: ReadInput takes bytes from the stream into FInput,
 * and Decode moves them, resampled or unchanged, into FOutput until enough are there. Open must
 * come first, because it sets the formats and the data range that Seek and ReadInput use.
 */
#include "KivLib/Music/WavConverter.h"

#include <cmath>
#include <cstring>

TWavConverter::TWavConverter()
{
    // Owned until the second buffer exists, so a failing allocation there does not leak the first.
    TOwned<TLocalBuffer> input = MakeOwned<TLocalBuffer>();
    FOutput = New<TLocalBuffer>();
    FInput = input.release();
}

void TWavConverter::Dispose()
{
    FreeAndNil(FResampler);
    FreeAndNil(FInput);
    FreeAndNil(FOutput);
    TCommonObject::Dispose();
}

bool TWavConverter::Open(const TMediaInfo& info)
{
    FInput->Format = info.Format;
    FOutput->Format = FResampler ? FOutputFormat : info.Format;
    FInput->Grow(FBlockSize);
    FOutput->Grow(FBlockSize);
    // Stored before the Seek, which reads the data offset from it.
    FMediaInfo = info;
    Seek(0);
    return true;
}

void TWavConverter::SetOutputFormat(const TWaveFormatEx& format)
{
    if (!FResampler)
        FResampler = New<TPcmResampler>();
    FOutputFormat = format;
    FOutput->Format = format;
}

void TWavConverter::Seek(uint32_t ms)
{
    FInput->SetFill(0);
    FOutput->SetFill(0);
    const TWaveFormatEx& f = FInput->Format;
    if (f.nBlockAlign == 0 || f.nAvgBytesPerSec == 0 || !FStream)
        return;
    const int64_t bytes = static_cast<int64_t>(std::nearbyint(double(ms) / 1000 * f.nAvgBytesPerSec));
    // Rounded down to a block start so that reading does not begin inside a frame: 3 ms at 176400
    // bytes per second is byte 529, and with blocks of 4 it becomes 528.
    const int64_t position = int64_t(FMediaInfo.DataOffset) + int64_t(f.nBlockAlign) * (bytes / f.nBlockAlign);
    StreamWrapper->Seek(*FStream, static_cast<int32_t>(TStreamOrigin::Begin), position);
}

bool TWavConverter::ReadInput()
{
    if (!FStream)
        return false;
    return FInput->ReadFromStream(*FStream, int64_t(FMediaInfo.DataOffset) + FMediaInfo.DataSize);
}

bool TWavConverter::Decode(TLocalBuffer& buffer)
{
    // The formats are compared byte for byte. When they are equal the data skips the resampler and
    // is copied.
    if (FResampler && std::memcmp(&buffer.Format, &FOutputFormat, sizeof(TWaveFormatEx)) != 0) {
        // Each Prepare is followed by a Process of the same block, which moves the resampler's
        // position and history on.
        const uint32_t n = FResampler->Prepare(buffer.Format, FOutputFormat, buffer.Fill());
        if (n > 0) {
            FOutput->Reserve(n);
            FResampler->Process(buffer.GetData(), FOutput->GetWritePtr());
            FOutput->AddFill(n);
        } else if (buffer.Fill() > 0) {
            // Too few bytes for a target frame: the resampler keeps them.
            FResampler->Process(buffer.GetData(), nullptr);
        }
        buffer.SetFill(0);
        return true;
    }
    FOutput->Reserve(buffer.Fill());
    FOutput->AppendBuffer(buffer);
    return true;
}

// Here n is the total fill wanted in FOutput, not an amount to add. Bytes already there count, and
// a step may deliver more than n.
bool TWavConverter::FillOutput(uint32_t n)
{
    bool result = FOutput->Fill() >= n;
    while (FOutput->Fill() < n) {
        if (ReadInput()) {
            result = true;
            if (Decode(*FInput))
                continue;
            // A decoder failure: the rest of the block is zero (a failing
            // step may still have delivered more than was asked).
            result = false;
            if (FOutput->Fill() < n) {
                FOutput->Reserve(n - FOutput->Fill());
                std::memset(FOutput->GetWritePtr(), 0, n - FOutput->Fill());
                FOutput->SetFill(n);
            }
            break;
        }
        // The end of the data: the rest is the silence of the output format.
        result = FOutput->Fill() > 0;
        FOutput->Reserve(n - FOutput->Fill());
        // 8-bit samples are unsigned with their middle at 128; zero bytes would be full
        // deflection.
        const uint8_t silence = FOutput->Format.wBitsPerSample == 8 ? 128 : 0;
        std::memset(FOutput->GetWritePtr(), silence, n - FOutput->Fill());
        FOutput->SetFill(n);
        break;
    }
    return result;
}
