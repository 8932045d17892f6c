/*
 * Picks the reader for a sound by its first bytes, then by its extension: RIFF data goes to
 * TRiffInfo, MPEG names go to TMpegInfo, and the rest goes to the installed hook.
 */
#include "KivLib/Music/MediaInfoExtractor3.h"

#include <cstring>

#include "KivLib/Music/MpegInfo3.h"
#include "KivLib/Music/RiffInfo.h"

TGetExtMediaInfoProc GetExtMediaInfoProc = nullptr;

namespace {

bool IsMpegExtension(const std::u16string& extension)
{
    if (extension.size() != 4 || extension[0] != u'.')
        return false;
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    return lower(extension[1]) == u'm' && lower(extension[2]) == u'p' &&
           (extension[3] == u'1' || extension[3] == u'2' || extension[3] == u'3');
}

}  // namespace

bool TMediaInfoExtractor::GetMediaInfo(TStream& stream, const std::u16string& extension, TMediaInfo& info)
{
    info = TMediaInfo{};
    uint8_t head[8];
    // A stream shorter than 8 bytes is refused here, before even the hook is asked.
    if (StreamWrapper->Seek(stream, static_cast<int32_t>(TStreamOrigin::Begin), 0) != 0 ||
        StreamWrapper->Read(stream, head, sizeof head) != sizeof head)
        return false;
    if (std::memcmp(head, "RIFF", 4) == 0) {
        TRiffInfo riff;
        if (riff.Read(stream, info))
            return true;
        if (!GetExtMediaInfoProc)
            return false;
        // Clears what the refused WAVE read may have filled in.
        info = TMediaInfo{};
        return GetExtMediaInfoProc(stream, extension, info);
    }
    if (IsMpegExtension(extension)) {
        TMpegInfo mpeg;
        // A failure here is final: the hook is not asked.
        return mpeg.Read(stream, info, 0);
    }
    return GetExtMediaInfoProc && GetExtMediaInfoProc(stream, extension, info);
}
