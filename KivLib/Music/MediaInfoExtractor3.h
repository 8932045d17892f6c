// The media information of a sound stream: the choice between the WAVE
// reader, the MPEG reader and the media-information hook that the
// decoder-library unit installs.
//
// Stateless; every stream access goes through StreamWrapper. Raises nothing
// for damaged data (the answer is false); what the stream or the hook raises
// passes on.
#pragma once

#include <string>

#include "KivLib/Music/MusicTypes.h"
#include "KivLib/kivStream.h"

// The hook for every file that is neither WAVE nor named as MPEG, and for
// WAVE files the WAVE reader refuses. Nil until a unit sets it. The
// extension is that of the sound name, stream suffix included.
using TGetExtMediaInfoProc = bool (*)(TStream& stream, const std::u16string& extension, TMediaInfo& info);
extern TGetExtMediaInfoProc GetExtMediaInfoProc;

class TMediaInfoExtractor : public TCommonObject {
public:
    // Fills info (zero-filled first) for the stream. The extension is the
    // sound name's from its last "." on, stream suffix included: a name with
    // a suffix is never taken as MPEG by its extension.
    bool GetMediaInfo(TStream& stream, const std::u16string& extension, TMediaInfo& info);
};
