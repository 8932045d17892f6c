/*
 * Finds the test clips, puts the real media library behind the loader and reads the frame numbers
 * burnt into the pictures. On the host no library file is opened: the gate's functions answer the
 * load with a token and look entry points up in a table linked into the program. On Windows the
 * gate stays as it was and only the path changes.
 */
#include "support/MediaClipSupport.h"

#include <cstring>

#include "KivLib/zuExceptions.h"
#include "KivLib/zuFileStream.h"

#ifndef _WIN32
#include "MediaLibrary/MediaCore.h"
#endif

std::u16string ClipPath(const char* name)
{
    // A folder "/b/clips" and the name "a.avi" give "Z:\b\clips\a.avi". Characters are widened one
    // by one, so both texts must be ASCII.
    std::u16string path = u"Z:";
    for (const char* c = YAL_TEST_CLIPS; *c; ++c)
        path += *c == '/' ? u'\\' : char16_t(*c);
    path += u'\\';
    for (const char* c = name; *c; ++c)
        path += char16_t(*c);
    return path;
}

bool ClipsPresent()
{
    try {
        // This one clip stands for the whole set.
        TFileStream probe(ClipPath("avi-mpeg4-25.avi"), GENERIC_READ_ACCESS, FILE_SHARE_READ_MODE,
                          OPEN_EXISTING_DISPOSITION);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

#ifndef _WIN32
namespace {

// Only its address counts, as a library handle that is not null.
int CoreToken;

void* LoadCore(const std::u16string& path)
{
    // Compares the end of the path, so the name matches with or without a folder before it.
    const std::u16string name = TestMediaLibraryName;
    return path.size() >= name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0 ? &CoreToken
                                                                                                      : nullptr;
}

void* FindCoreEntry(void*, const char* name)
{
    static const TFFMpegEntryPoints table = MediaCoreEntryPoints();
    // Reads the table as an array of pointers, so its fields must stand in the order of
    // FFMpegEntryPointNames.
    for (int i = 0; i < FFMpegEntryPointCount; ++i)
        if (std::strcmp(FFMpegEntryPointNames[i], name) == 0)
            return reinterpret_cast<void* const*>(&table)[i];
    return nullptr;
}

void UnloadCore(void*) {}

}  // namespace
#endif

TRealMediaLibrary::TRealMediaLibrary() : FSaved(FFMpegLibraryGate()), FSavedPath(FFmpegLibraryPath)
{
    // Use of the library ends before the path and the gate change; the destructor keeps the same
    // order.
    EndFFMpegDllUse();
    FFmpegLibraryPath = TestMediaLibraryName;
#ifndef _WIN32
    SetFFMpegLibraryGate({.Load = LoadCore, .FindEntry = FindCoreEntry, .Unload = UnloadCore});
#endif
}

TRealMediaLibrary::~TRealMediaLibrary()
{
    EndFFMpegDllUse();
    SetFFMpegLibraryGate(FSaved);
    FFmpegLibraryPath = FSavedPath;
}

int32_t BurntNumberInRows(const uint8_t* row8, int32_t width)
{
    int32_t n = 0;
    // Bit 0 is sampled at x 4, bit 1 at x 12, the middle of each 8-pixel block. Bright blocks 0
    // and 2 give 1 + 4 = 5. A narrow row gives fewer bits: width 64 yields 8.
    for (int32_t bit = 0; bit < BurntBits && bit * 8 + 4 < width; ++bit)
        if (row8[bit * 8 + 4] > 128)
            n |= 1 << bit;
    return n;
}

int32_t BurntNumber(const TMemoryYUVImage& frame)
{
    int32_t n = 0;
    // The width is not checked here: bit 11 is read at x 92 in row 8, so the frame needs at least
    // 93 by 9 pixels.
    for (int32_t bit = 0; bit < BurntBits; ++bit)
        if (frame.At(PlaneY, bit * 8 + 4, 8) > 128)
            n |= 1 << bit;
    return n;
}
