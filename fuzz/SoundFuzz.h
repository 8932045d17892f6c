// The common body of the sound fuzz targets: the bytes as a sound stream
// through the extractor and, when accepted, through the converter the
// factory picks, in blocks, around a seek to the middle.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "KivLib/Music/MediaInfoExtractor3.h"
#include "KivLib/Music/winWavConverters.h"
#include "KivLib/kivStream.h"

inline void FuzzSound(const uint8_t* data, size_t size, const std::u16string& extension)
{
    constexpr uint32_t Block = 4096;
    // Enough blocks for every stream the fuzzer makes (a converter that
    // delivers more has not ended).
    constexpr int MaxBlocks = 4096;
    auto stream = MakeOwned<TMemoryStream>();
    if (size > 0)
        stream->WriteBuf(std::span<const uint8_t>(data, size), static_cast<int32_t>(size));
    stream->SetPosition(0);
    TMediaInfoExtractor extractor;
    TMediaInfo info;
    if (!extractor.GetMediaInfo(*stream, extension, info))
        return;
    TOwned<TWavConverter> converter(CreateWavConverterProc(stream.get(), u"fuzz" + extension, info));
    if (!converter)
        return;
    converter->SetStream(stream.get());
    if (!converter->Open(info))
        return;
    auto drain = [&] {
        for (int i = 0; i < MaxBlocks; ++i) {
            const bool more = converter->FillOutput(Block);
            if (converter->Output().Fill() < Block)
                std::abort();
            converter->Output().Consume(Block);
            if (!more)
                return;
        }
        std::abort();
    };
    drain();
    converter->Seek(info.Duration / 2);
    drain();
}
