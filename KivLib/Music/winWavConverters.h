// The converter factory: picks the converter by the media kind. The channel
// pass and the composite mixer call it through CreateWavConverterProc,
// which the unit's start-up sets.
//
// The caller sets the converter's stream before Open and owns the result.
// Raises: the check "Assertion failure" for a media kind no converter serves.
#pragma once

#include <string>

#include "KivLib/Music/WavConverter.h"

// A new converter for the media information, or nil: nil for a decoder
// library whose slot is empty, or for a media-library sound while the audio
// reference on the media library is not held (InitFFMpegDecoder).
TWavConverter* CreateWavConverter(TStream* stream, const std::u16string& name, const TMediaInfo& info);

using TCreateWavConverterProc = TWavConverter* (*)(TStream* stream, const std::u16string& name, const TMediaInfo& info);
extern TCreateWavConverterProc CreateWavConverterProc;
