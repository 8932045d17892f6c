// The WAVE reader: the media information of a RIFF WAVE file with PCM, ADPCM
// (format tag 2) or MPEG audio (format tag 0x55) data.
//
// Stateless between calls; every stream access goes through StreamWrapper.
// The "fmt " chunk must be the first chunk. A format this system cannot
// play from the file itself is refused, so that the extractor can offer the
// file to the media-information hook: no channels, rate or average bytes;
// a block align that does not fit the format; PCM other than 8 or 16 bits
// in 1 or 2 channels or 16 bits in 6; an MPEG bit rate below 1000 bits per second.
//
// Raises: nothing for damaged or short files (the answer is false); what
// the stream itself raises passes on.
#pragma once

#include "KivLib/Music/MusicTypes.h"
#include "KivLib/kivStream.h"

// Where the reader looks: the form type, the first chunk's header and the
// first 16 bytes of its data, read from offset 8; the ADPCM extra data at
// offsets 38 to 69 (the file's own extra-size field at 36 is skipped).
constexpr int64_t RiffHeaderOffset = 8;
constexpr int32_t RiffHeaderReadSize = 28;
constexpr int64_t RiffAdpcmExtraOffset = 38;

class TRiffInfo : public TCommonObject {
public:
    bool Read(TStream& stream, TMediaInfo& info);
};
