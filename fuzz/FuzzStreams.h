// The input of a picture reader's fuzz target as a memory stream: a few
// bytes of something else, then the input, the position at the input's
// start, so that a reader that declines can be seen to put it back.
#pragma once

#include <cstdint>
#include <string>

#include "KivLib/kivStream.h"

inline TOwned<TMemoryStream> StreamAfter(const std::string& lead, const uint8_t* data, size_t size)
{
    auto stream = MakeOwned<TMemoryStream>();
    stream->WriteAnsiString(lead);
    if (size > 0)
        stream->WriteBuf(std::span<const uint8_t>(data, size), int32_t(size));
    stream->SetPosition(int64_t(lead.size()));
    return stream;
}
