/*
 * Decodes one clip through the media library and copies its frames into the caller's YUV planes,
 * grey plane or 24-bit bitmap. OpenWinVideoSource hands a source out only if its constructor kept
 * a media record, which both frame methods assert before they start. A request goes through Decode
 * and, where the pixel format differs, through Convert; the picture is then cut to the smaller of
 * the two sizes and copied row by row. GetFrame and GetFrame24 share the buffers and their held
 * indexes, so one can reuse what the other has decoded.
 */
#include "KivLib/Graphics/Video/WinVideoSource.h"

#include <algorithm>
#include <cstring>

#include "KivLib/kivStringUtils.h"
#include "KivLib/zuLog.h"
#include "KivLib/zuStringUtils.h"

namespace {

constexpr int32_t NoFrameHeld = -1;

// The picture of a buffer, or nil while it holds none.
const TFFMpegPicture* PictureOf(const TFFMpegFrameBuffer* buffer)
{
    // A buffer without pixel memory counts as holding no picture, so callers may read Planes[0] of
    // the result without another test. The chroma planes are not covered and need their own.
    if (!buffer || !buffer->Picture || !buffer->Picture->Planes[0])
        return nullptr;
    return buffer->Picture;
}

void Log(const std::u16string& text) { GetLog()->WriteLine(text); }

// Copies rows of bytes from a plane of the picture into a view, within both.
void CopyPlaneRows(const uint8_t* source, int32_t lineSize, TSysBitmap* view, int32_t firstRow, int32_t rows,
                   int32_t sourceRowOffset, int32_t bytes)
{
    for (int32_t r = 0; r < rows; ++r) {
        const int32_t y = firstRow + r;
        // The source offset is computed in 64 bits, so a row far down a large plane cannot
        // overflow an int32_t. The target address is asked for row by row, so the view's row
        // spacing may differ from lineSize.
        std::memcpy(view->ScanLine(y), source + int64_t(sourceRowOffset + r) * lineSize, static_cast<size_t>(bytes));
    }
}

}  // namespace

uint8_t AspectClassOf(int32_t sarNumerator)
{
    // Only the numerator is compared: 16 gives the 4x3 class, 64 the 16x9 class, and a value not
    // listed, such as 1, falls to AspectClassOther.
    switch (sarNumerator) {
    case 8:
    case 10:
    case 16:
    case 59:
    case 256:
        return AspectClass4x3;
    case 32:
    case 40:
    case 64:
    case 118:
        return AspectClass16x9;
    default:
        return AspectClassOther;
    }
}

TWinVideoSource::TWinVideoSource(TStream* stream, bool ownsStream, const std::u16string& name)
    : FOwnsStream(ownsStream), FStream(stream), FName(name), FDecodeHolds(NoFrameHeld), FNativeHolds(NoFrameHeld),
      FRgbHolds(NoFrameHeld)
{
    KivAssert(stream != nullptr);
    FDll = AcquireFFMpegDll();
    FMedia = FDll->OpenMedia(WideToAnsiCopy(name, 1, static_cast<int32_t>(name.size())), stream);
    if (!FMedia)
        return;
    // The clip is judged before FInfo is filled, because the frame rate below divides by RateDen.
    // A declined clip leaves FMedia nil, and that is what HasMedia reports.
    if (const char16_t* reason = Unusable()) {
        Log(VideoDeclinedText + std::u16string(reason) + u": " + name);
        FDll->CloseMedia(std::exchange(FMedia, nullptr));
        return;
    }
    FInfo.Width = FMedia->Width;
    FInfo.Height = FMedia->Height;
    FInfo.FrameRate = double(FMedia->RateNum) / FMedia->RateDen;
    FInfo.FrameCount = FMedia->FrameCount;
    FInfo.AspectClass = AspectClassOf(FMedia->SarNum);
    bool topFieldFirst = false;
    FInfo.Interlaced = FDll->DetectInterlace(FMedia, topFieldFirst);
    FInfo.BottomFieldFirst = !topFieldFirst;
    // FNativeBuffer stays nil for a YUV420 clip, and the frame methods test it to choose between
    // decoding directly and decoding with a conversion.
    if (FMedia->PixelFormat != FFMpegPixelYUV420) {
        FDecodeBuffer = FDll->AllocBufferWithData(FMedia, FFMpegPixelYUV420);
        FNativeBuffer = FDll->AllocBuffer(FMedia, FMedia->PixelFormat);
    } else {
        FDecodeBuffer = FDll->AllocBuffer(FMedia, FFMpegPixelYUV420);
    }
    if (!FDecodeBuffer || (FMedia->PixelFormat != FFMpegPixelYUV420 && !FNativeBuffer)) {
        Log(VideoDeclinedText + std::u16string(u"no frame buffers: ") + name);
        FDll->FreeBuffer(std::exchange(FDecodeBuffer, nullptr));
        FDll->FreeBuffer(std::exchange(FNativeBuffer, nullptr));
        FDll->CloseMedia(std::exchange(FMedia, nullptr));
    }
}

const char16_t* TWinVideoSource::Unusable() const
{
    // The first failing test names the reason, so a clip with several defects is logged with one.
    // Passing all of them guarantees a positive size, rate and frame count, which the extractor's
    // time calculations divide by and clamp to.
    if (FMedia->VideoStream < 0)
        return u"no video stream";
    if (FMedia->Width <= 0 || FMedia->Height <= 0)
        return u"no picture size";
    if (FMedia->RateNum <= 0 || FMedia->RateDen <= 0)
        return u"no frame rate";
    if (FMedia->FrameCount <= 0)
        return u"no duration";
    return nullptr;
}

void TWinVideoSource::Dispose()
{
    if (FDll) {
        // The buffers go before the media they were allocated for, the media before the stream it
        // reads, and the library reference after every call that needs it. Each field is cleared
        // before its object is freed, so none is left pointing at freed memory.
        FDll->FreeBuffer(std::exchange(FDecodeBuffer, nullptr));
        FDll->FreeBuffer(std::exchange(FNativeBuffer, nullptr));
        FDll->FreeBuffer(std::exchange(FRgbBuffer, nullptr));
        FDll->CloseMedia(std::exchange(FMedia, nullptr));
    }
    if (FOwnsStream)
        FreeAndNil(FStream);
    if (FDll)
        ReleaseFFMpegDll(FDll);
    TFrameSource::Dispose();
}

bool TWinVideoSource::Decode(int32_t n, TFFMpegFrameBuffer* buffer, int32_t& holds)
{
    // The buffer and holds must be passed as a pair, since this test trusts the index to describe
    // that very buffer. With another buffer's index, a needed decode would be skipped.
    if (holds == n)
        return true;
    const int32_t r = FDll->GoToFrame(FMedia, n, buffer, 0, false);
    if (r == FrameAlreadyCurrent) {
        // The library's position is n already; the buffer keeps what it has.
        if (holds == NoFrameHeld)
            holds = n;
    } else if (r < 0) {
        return false;
    } else {
        // The library answers with the index it reached, and that one is kept instead of n. If 50
        // is asked for and 48 comes back, holds becomes 48, and a repeated request for 50 goes to
        // the library again.
        holds = r;
    }
    FLastFrame = holds;
    return true;
}

bool TWinVideoSource::Convert(TFFMpegFrameBuffer* source, int32_t sourceHolds, int32_t sourceFormat,
                              TFFMpegFrameBuffer* target, int32_t& targetHolds, int32_t targetFormat)
{
    if (targetHolds == sourceHolds && PictureOf(target))
        return true;
    if (!PictureOf(source))
        return true;  // nothing to convert: the caller finds no picture
    if (FDll->ConvertFrameSafe(FMedia, source, target, sourceFormat, targetFormat) < 0)
        return false;
    // The target takes over the source's index rather than the requested one, so a frame that
    // landed elsewhere keeps its real index through the conversion.
    targetHolds = sourceHolds;
    return true;
}

bool TWinVideoSource::EnsureRgbBuffer()
{
    // A failed allocation leaves the field nil, so the next GetFrame24 tries again.
    if (!FRgbBuffer)
        FRgbBuffer = FDll->AllocBufferWithData(FMedia, FFMpegPixelRGB24);
    return FRgbBuffer != nullptr;
}

bool TWinVideoSource::GetFrame(int32_t index, TYUVImage* frame)
{
    KivAssert(FDll != nullptr && FDecodeBuffer != nullptr && FMedia != nullptr);
    if (FDecodeHolds != index) {
        bool ok;
        // If GetFrame24 has already decoded this frame into FNativeBuffer, Decode returns at once
        // and only the conversion runs.
        if (FNativeBuffer)
            ok = Decode(index, FNativeBuffer, FNativeHolds) &&
                 Convert(FNativeBuffer, FNativeHolds, FMedia->PixelFormat, FDecodeBuffer, FDecodeHolds,
                         FFMpegPixelYUV420);
        else
            ok = Decode(index, FDecodeBuffer, FDecodeHolds);
        if (!ok) {
            Log(GetFrameErrorText);
            return false;
        }
    }
    const TFFMpegPicture* p = PictureOf(FDecodeBuffer);
    if (!p || !p->Planes[1] || !p->Planes[2]) {
        Log(YuvDataNotFoundText);
        return false;
    }
    // The frame and the picture may differ in size: the part they share, counted from the first
    // row and column, is copied, and nothing is scaled.
    const int32_t width = std::min(frame->Width(), FDecodeBuffer->Width);
    const int32_t height = std::min(frame->Height(), FDecodeBuffer->Height);
    if (!frame->GreyOnly()) {
        TSysBitmap* views[3] = {};
        for (int32_t plane = PlaneY; plane <= PlaneV; ++plane) {
            views[plane] = frame->LockPlane(plane);
            // When a plane cannot be locked, those locked before it are given back first, so a
            // failed call leaves no plane locked.
            if (!views[plane]) {
                for (int32_t i = PlaneY; i < plane; ++i)
                    frame->UnlockPlane(i, views[i]);
                return false;
            }
        }
        const int32_t lumaRows = std::min(height, views[PlaneY]->Height());
        const int32_t lumaBytes = std::min(width, views[PlaneY]->Width());
        // Chroma has half the rows and columns, with fractions dropped: a 720 x 575 picture gives
        // 575 luma rows of 720 bytes and 287 chroma rows of 360. Taking one minimum over U and V
        // keeps both to the same area.
        const int32_t chromaRows = std::min({lumaRows / 2, views[PlaneU]->Height(), views[PlaneV]->Height()});
        const int32_t chromaBytes = std::min({width / 2, views[PlaneU]->Width(), views[PlaneV]->Width()});
        // Every luma row, an odd last one included; the chroma rows of the
        // row pairs.
        CopyPlaneRows(p->Planes[0], p->LineSizes[0], views[PlaneY], 0, lumaRows, 0, lumaBytes);
        CopyPlaneRows(p->Planes[1], p->LineSizes[1], views[PlaneU], 0, chromaRows, 0, chromaBytes);
        CopyPlaneRows(p->Planes[2], p->LineSizes[2], views[PlaneV], 0, chromaRows, 0, chromaBytes);
        for (int32_t plane = PlaneY; plane <= PlaneV; ++plane)
            frame->UnlockPlane(plane, views[plane]);
    } else {
        TSysBitmap* view = frame->LockPlane(PlaneGrey);
        if (!view)
            return false;
        const int32_t rows = std::min(height, view->Height());
        const int32_t columns = std::min(width, view->Width());
        for (int32_t y = 0; y < rows; ++y) {
            const uint8_t* luma = p->Planes[0] + int64_t(y) * p->LineSizes[0];
            uint16_t* out = view->ScanLine16(y);
            // Each luma byte becomes one 16-bit pixel through the table: luma 0 turns into grey 16
            // and the word 4226, luma 255 into grey 235 and the word 61277.
            for (int32_t x = 0; x < columns; ++x)
                out[x] = GreyTo565[luma[x]];
        }
        frame->UnlockPlane(PlaneGrey, view);
    }
    // The held index is recorded, not the requested one, because Decode may have landed elsewhere;
    // the extractor files the frame by it.
    FLandedFrame = FDecodeHolds;
    frame->Commit();
    return true;
}

bool TWinVideoSource::GetFrame24(int32_t index, TSysBitmap* bitmap)
{
    KivAssert(FDll != nullptr && FDecodeBuffer != nullptr && FMedia != nullptr);
    // A clip that is RGB24 already is read straight from the native buffer, with no conversion and
    // no RGB buffer.
    const bool nativeRgb = FNativeBuffer && FMedia->PixelFormat == FFMpegPixelRGB24;
    if (!nativeRgb && !EnsureRgbBuffer()) {
        Log(RgbDataNotFoundText);
        return false;
    }
    TFFMpegFrameBuffer* rgb = nativeRgb ? FNativeBuffer : FRgbBuffer;
    int32_t& rgbHolds = nativeRgb ? FNativeHolds : FRgbHolds;
    if (rgbHolds != index) {
        bool ok;
        // For a YUV420 clip the frame is decoded into FDecodeBuffer, so a GetFrame of the same
        // index that follows finds it there and only copies.
        if (FNativeBuffer)
            ok = Decode(index, FNativeBuffer, FNativeHolds) &&
                 (nativeRgb || Convert(FNativeBuffer, FNativeHolds, FMedia->PixelFormat, FRgbBuffer, FRgbHolds,
                                       FFMpegPixelRGB24));
        else
            ok = Decode(index, FDecodeBuffer, FDecodeHolds) &&
                 Convert(FDecodeBuffer, FDecodeHolds, FFMpegPixelYUV420, FRgbBuffer, FRgbHolds, FFMpegPixelRGB24);
        if (!ok) {
            Log(GetFrame24ErrorText);
            return false;
        }
    }
    const TFFMpegPicture* p = PictureOf(rgb);
    if (!p) {
        Log(RgbDataNotFoundText);
        return false;
    }
    KivAssert(bitmap->BytesPerPixel() == 3);
    const int32_t rows = std::min(bitmap->Height(), rgb->Height);
    const int32_t columns = std::min(bitmap->Width(), rgb->Width);
    for (int32_t y = 0; y < rows; ++y) {
        // The source bytes come in the order R, G, B and are assigned by field name: 10, 20, 30
        // becomes R 10, G 20, B 30, whatever the field order of TFColor.
        const uint8_t* in = p->Planes[0] + int64_t(y) * p->LineSizes[0];
        TFColor* out = bitmap->ScanLine24(y);
        for (int32_t x = 0; x < columns; ++x, in += 3)
            out[x] = TFColor{.B = in[2], .G = in[1], .R = in[0]};
    }
    return true;
}

TFrameSource* OpenWinVideoSource(TStream* stream, bool ownsStream, const std::u16string& name)
{
    if (!stream)
        return nullptr;
    // The stream stays the guard's until a source has taken it.
    TOwned<TStream> guard(ownsStream ? stream : nullptr);
    TOwned<TWinVideoSource> source(New<TWinVideoSource>(stream, ownsStream, name));
    // The source frees an owned stream itself from here on. If the guard kept it as well, the nil
    // return below would free it twice.
    guard.release();
    if (!source->HasMedia())
        return nullptr;  // the source frees an owned stream with itself
    return source.release();
}
