// JPEG files from a show: the EXIF reader never raises (an exception would
// end the fuzzer), reads no text longer than its limit, leaves everything
// empty when it found no block, and reads the same bytes the same way twice.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "YalLib2/Yal_Exif.h"

namespace {

TExif Read(const uint8_t* data, size_t size)
{
    auto stream = MakeOwned<TMemoryStream>();
    if (size > 0)
        stream->WriteBuf(std::span<const uint8_t>(data, size), int32_t(size));
    TExif exif;
    exif.LoadFromStream(*stream);
    return exif;
}

std::string Fields(const TExif& e)
{
    return e.Description + "|" + e.Make + "|" + e.Model + "|" + e.Software + "|" + e.DateTime + "|" + e.Artist +
           "|" + e.Copyright + "|" + e.Comment + "|" + e.ExposureTime + "|" + e.FNumber + "|" +
           e.DateTimeOriginal + "|" + e.DateTimeDigitized + "|" + e.CompressedBitsPerPixel + "|" +
           e.ShutterSpeed + "|" + e.Aperture + "|" + e.MaxAperture + "|" + e.FocalLength + "|" +
           std::to_string(e.Orientation) + "|" + std::to_string(e.ISO) + "|" + std::to_string(e.Flash) + "|" +
           std::to_string(e.PixelXDimension) + "|" + std::to_string(e.ExifOffset);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const TExif first = Read(data, size);
    for (const std::string* text : {&first.Description, &first.Make, &first.Model, &first.Comment, &first.Copyright})
        if (text->size() > size_t(ExifTextLimit))
            std::abort();
    const std::string fields = Fields(first);
    if (!first.Present && fields != Fields(TExif()))
        std::abort();
    if (Fields(Read(data, size)) != fields)
        std::abort();
    return 0;
}
