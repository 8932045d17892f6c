// The picture loader of JPEG files, registered at start-up for ".jpg",
// ".jpeg", ".jpe" and ".jfif".
//
// A store keeps the compressed file (a TJpegImage) and decodes levels 0 to
// 3 straight from it at 1/1, 1/2, 1/4 and 1/8 scale, each the first time it
// is asked for; every further level is halved from level 3. Level sizes are
// the decoder's: the full size divided by 2^level, rounded up, which is
// what repeated halving gives. Levels are "R8G8B8" TDibBitmaps (grey
// pictures too: their levels of grey fill all three bytes); the store
// announces JpegDeclaredFormat, which matters only for its lack of alpha.
//
// Progress: a decode reports the decoder's percent as a fraction 0 to 1 to
// the store's OnProgress (whose answer is not used), a grey level's
// expansion to 24 bits from 0.5 to 1, and 1 when the level is done.
//
// Failures: a stream that holds no JPEG (or one of size 0) is declined: nil,
// the stream back at its position. A corrupt file found while decoding a
// level raises EJPEG out of GetLevelBitmap; an exception of a progress
// handler (an EAbort that stops the load) passes out the same way. Nothing
// of a failed decode is kept: asking again decodes again.
//
// Threads: the store decodes under its lock (GetLevelBitmap), so its image
// is used by one thread at a time.
#pragma once

#include <string>

#include "KivLib/Graphics/SysImage.h"
#include "KivLib/Graphics/winJpeg.h"

// The format the store announces: "B8G8R8", the name of the decoder's
// 24-bit output mode. ("Y8" would be its 8-bit mode, which is never used.)
TCommonPixelFormat* JpegDeclaredFormat();

class TJpegBitmapStore : public TSysBitmapStore {
public:
    // Checks the image ("Assertion failure"; the image stays the caller's
    // then) and owns it from then on; the size is its header's. The image's
    // progress goes to the store.
    TJpegBitmapStore(const std::u16string& name, TLevelFilterFactory filterFactory, void* filterData,
                     TJpegImage* image);

    // Frees the attachments, then the image.
    void Dispose() override;

    TJpegImage* Image() const { return FImage; }

protected:
    // Levels 0 to 3 decoded (owned by the level cache), the store's progress
    // 1 afterwards; other levels nil, to be halved.
    void LoadLevel(int32_t level, TMipLevel& mip) override;

private:
    // The level decoded into a new "R8G8B8" TDibBitmap that owns its DIB.
    TBitmap* DecodeLevel(int32_t level);
    void ReportProgress(float fraction) const;
    static void OnJpegProgress(void* data, TJpegImage* sender, TJpegProgressStage stage, int32_t percent);

    TJpegImage* FImage;
};

// The picture loader (TImageLoaderProc): the whole rest of the stream is
// read into memory.
TBitmapStore* LoadJpegStore(TStream* stream, const std::u16string& name, bool ownsStream,
                            TLevelFilterFactory filterFactory, void* filterData);
