/*
 * Delivers characters from a converter that is refilled block by block from the stream. FEndOffset
 * counts the stream bytes taken so far; less the bytes the converter still holds, it gives the
 * offset a position records. The converter's data, FEndOffset and FDelivered therefore have to
 * change together, as they do when a position is set.
 */
#include "kivAnsiReader.h"

#include <algorithm>

#include "zuExceptions.h"
#include "zuUnits.h"

// The converter's array holds exactly the valid bytes of the block, so a
// conversion never runs into bytes of an earlier block.
TAnsiReader::TAnsiReader(TStream* stream)
    : TTextReader(stream), FBlock(AnsiReaderBlockSize), FEndOffset(stream ? stream->GetPosition() : 0)
{
    KivAssert(GlobalAnsiCodePage != nullptr);
    FConverter = static_cast<TAnsiConverter*>(GlobalAnsiCodePage->CreateConverter());
}

void TAnsiReader::Dispose()
{
    FreeAndNil(FConverter);
    TTextReader::Dispose();
}

bool TAnsiReader::CanRead(TStream&)
{
    return true;
}

bool TAnsiReader::FillBuffer()
{
    // With a pending lead byte rest is 1: it moves to the front of the block, and up to 4095 new
    // bytes follow it.
    const int32_t rest = FConverter->BytesLeft();
    std::copy_n(FConverter->Data().begin() + FConverter->Position(), rest, FBlock.begin());
    const int32_t n = FStream ? FStream->Read(FBlock, AnsiReaderBlockSize - rest, rest) : 0;
    if (n <= 0)
        return false;
    FConverter->SetData(std::span<const uint8_t>(FBlock.data(), size_t(rest + n)));
    // Only the new bytes are added, since the rest was counted with its own block.
    FEndOffset += n;
    return true;
}

int32_t TAnsiReader::ReadChars(std::u16string& text, int32_t start, int32_t count)
{
    // From here on count is what RoomFrom allows, and the loop relies on that limit.
    count = RoomFrom(text, start, count);
    int32_t done = 0;
    while (done < count) {
        done += FConverter->Convert(text, start + done, count - done);
        if (done < count && !FillBuffer())
            break;
    }
    FDelivered += done;
    return done;
}

TTextPosition* TAnsiReader::GetPosition()
{
    return New<TAnsiPosition>(this, FDelivered, NextByteOffset());
}

void TAnsiReader::SetPosition(TTextPosition* position)
{
    auto* target = dynamic_cast<TAnsiPosition*>(position);
    if (!target || target->Reader() != this)
        throw EIncorrectPositionValue();
    if (target->Delivered() == FDelivered)
        return;
    // With an empty converter no bytes are left over, so the next byte's offset is exactly the
    // target's.
    FConverter->SetData({});
    FEndOffset = target->Offset();
    SeekStreamTo(target->Offset());
    FDelivered = target->Delivered();
}

namespace {

void InitAnsiReader()
{
    RegisterTextReader(TextReaderClassOf<TAnsiReader>());
}

TUnitRegistration Unit(TUnitOrder::kivAnsiReader, "kivAnsiReader", InitAnsiReader, nullptr);

}  // namespace
