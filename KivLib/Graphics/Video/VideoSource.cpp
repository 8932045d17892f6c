/*
 * Hands clip opening to the installed opener, along with the ownership flag.
 */
#include "KivLib/Graphics/Video/VideoSource.h"

TFrameSourceOpener FrameSourceOpener = nullptr;

TFrameSource* OpenFrameSource(TStream* stream, bool ownsStream, const std::u16string& name)
{
    if (!FrameSourceOpener) {
        // The caller has given the stream up, so returning without this would leak it.
        if (ownsStream)
            Free(stream);
        return nullptr;
    }
    return FrameSourceOpener(stream, ownsStream, name);
}
