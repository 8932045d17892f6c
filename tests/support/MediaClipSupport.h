// The test clips of the media library (tests/media/make-clips.sh, made by the
// ctest fixture MediaClips into the build tree) and the library itself: on
// the host its core linked into the test program, on Windows the built
// ffmpeg.dll beside it.
#pragma once

#include <cstdint>
#include <string>

#include "KivLib/Graphics/Video/FFMpegDll.h"
#include "support/MemoryYUVImage.h"

// The clip's path as the program names it (Z:\ for the host's root).
std::u16string ClipPath(const char* name);
// Whether the clips were made; tests skip with a message when not.
bool ClipsPresent();

// The file name of the library the tests load.
constexpr const char16_t* TestMediaLibraryName = u"ffmpeg.dll";

// Makes the real library the one AcquireFFMpegDll loads while it lives,
// under the name TestMediaLibraryName (also FFmpegLibraryPath meanwhile).
class TRealMediaLibrary {
public:
    TRealMediaLibrary();
    ~TRealMediaLibrary();
    TRealMediaLibrary(const TRealMediaLibrary&) = delete;
    TRealMediaLibrary& operator=(const TRealMediaLibrary&) = delete;

private:
    TFFMpegLibraryGate FSaved;
    std::u16string FSavedPath;
};

// The number burnt into a frame: 12 bits from the blocks along the top.
int32_t BurntNumber(const TMemoryYUVImage& frame);
int32_t BurntNumberInRows(const uint8_t* row8, int32_t width);
constexpr int32_t BurntBits = 12;
