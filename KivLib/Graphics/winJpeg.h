// JPEG pictures kept compressed in memory and decoded on request at 1/1,
// 1/2, 1/4 or 1/8 of their size, straight from the compressed data, into a
// DIB (libjpeg-turbo underneath).
//
// TJPEGData holds the file's bytes and what its header says; TJpegImage
// holds one reference on it, the decoding options and the colour map of its
// last quantised decode. JpegDecodeToDIB decodes colour pictures to 24 bits,
// bytes blue, green, red; grey pictures to 8-bit indices quantised to
// JpegGreyLevels levels of grey, whose levels the image then keeps in its
// colour map. With Performance set the decoder uses the fast integer
// inverse DCT, plain upsampling, one-pass quantisation and ordered dither.
//
// Errors: a fatal error of the decoder raises EJPEG with "JPEG error #%d"
// and the decoder's message code; warnings are ignored (data that ends
// early decodes as far as it goes). The decoder's error exit leaves its C
// frames by longjmp back to the call that entered them, never by unwinding
// a C++ exception through them; an exception raised by a progress handler
// (an EAbort that stops a load) is carried past them the same way and
// raised again. In every case the decompressor is destroyed and the DIB
// made so far freed before the exception passes on.
//
// Threads: one image is used by one thread at a time (a store decodes its
// levels under its lock). The decoder keeps no global state: images on
// different threads decode at once.
#pragma once

#include <array>
#include <cstdint>

#include "KivLib/Graphics/FastDIB.h"
#include "KivLib/Graphics/kivColorTypes.h"
#include "KivLib/kivStream.h"
#include "KivLib/zuExceptions.h"

KIV_DECLARE_EXCEPTION(EJPEG, TCommonException);

constexpr const char* JpegErrorFormat = "JPEG error #%d";
// The levels of grey a grey picture is quantised to.
constexpr int32_t JpegGreyLevels = 236;
// The largest scale: 1 / 2^3.
constexpr int32_t JpegMaxScale = 3;

// The compressed file and its header's facts.
class TJPEGData : public TCommonRefObject {
public:
    TJPEGData();
    // Frees the stream.
    void Dispose() override;

    // The file's bytes, owned.
    TMemoryStream* Stream() const { return FStream; }

    int32_t Width = 0;
    int32_t Height = 0;
    // The header's colour space is grey.
    bool Grayscale = false;

private:
    TMemoryStream* FStream = nullptr;
};

// The stages a decode reports: its start (0 percent), its run (the
// decoder's percent) and its end (100 percent).
enum class TJpegProgressStage : uint8_t { Starting = 0, Running = 1, Ending = 2 };

class TProgress : public TCommonObject {
public:
    virtual void Progress(TJpegProgressStage stage, int32_t percent) = 0;
};

class TJpegImage;

// Called on the decoding thread; it may raise to stop the decode.
struct TJpegProgressEvent {
    void (*Code)(void* data, TJpegImage* sender, TJpegProgressStage stage, int32_t percent) = nullptr;
    void* Data = nullptr;
};

class TJpegImage : public TProgress {
public:
    // An image without data.
    TJpegImage();
    // Releases the data.
    void Dispose() override;

    // Hands the report to OnProgress.
    void Progress(TJpegProgressStage stage, int32_t percent) override;
    // Called after new data was loaded; does nothing here.
    virtual void Changed() {}

    // LoadFromStreamEx with everything from the stream's position to its
    // end.
    void LoadFromStream(TStream& stream);
    // New data: copies count bytes from the stream (EStreamReadError when
    // fewer come, EStreamWriteError when they do not fit in memory), then,
    // when count is above 0, reads the header (EJPEG for data that is no
    // JPEG). The old data is released first, also when this raises.
    void LoadFromStreamEx(int64_t count, TStream& stream);
    // The header's size; (0, 0) without data.
    TPoint GetSize() const;

    TJPEGData* Data() const { return FData; }
    bool MultipleScans() const { return FMultipleScans; }
    // The grey levels of the last quantised decode, in index order.
    const std::array<uint8_t, 256>& ColorMap() const { return FColorMap; }
    int32_t ColorMapCount() const { return FColorMapCount; }
    bool ColorMapValid() const { return FColorMapValid; }

    // 0 to JpegMaxScale: decoding gives 1 / 2^Scale of the size.
    int32_t Scale = 0;
    bool Performance = false;
    TJpegProgressEvent OnProgress;

private:
    friend TFastDIB* JpegDecodeToDIB(TJpegImage& image, int32_t scale);
    void NewData();
    void ReadHeader();

    TJPEGData* FData = nullptr;
    bool FMultipleScans = false;
    std::array<uint8_t, 256> FColorMap{};
    int32_t FColorMapCount = 0;
    bool FColorMapValid = false;
};

// A new bottom-up DIB (the caller owns it) with the picture decoded at
// 1 / 2^scale (scale 0 to JpegMaxScale, else "Assertion failure"): 24 bits
// for colour pictures, 8 bits of colour-map indices for grey ones. The
// image's Scale is the argument during the call and restored afterwards.
// Raises EJPEG for corrupt data, "Assertion failure" for an image without
// data, and what a progress handler raises.
TFastDIB* JpegDecodeToDIB(TJpegImage& image, int32_t scale);
