// The EXIF block of a JPEG picture: TExif reads the tags the player knows
// from the first directory and the EXIF directory, in either byte order,
// and turns them into display texts. Text objects show DateTime, Comment
// and Description through their macros.
//
// Where the block is looked for: the file must start with FF D8; the segment
// at 2 must be the APP1 segment (FF E1), or, behind a JFIF segment of the
// usual 16 bytes, the one at 20; otherwise FF E1 is searched for in the
// ExifSearchWindow bytes that follow. The TIFF header lies 10 bytes into the
// segment (behind "Exif" and two zero bytes); every offset in the block
// counts from it. Only the first directory and the EXIF directory it names
// are read, never a directory chain, so offsets that point back at a
// directory cannot make the reading loop; a directory of DirectoryCountAll
// (0) entries is read as DefaultDirectoryCount entries, and a tag 0 ends a
// directory.
//
// Values: a string of up to 4 bytes stands in the entry itself, a longer one
// at its offset; texts are cut at a zero byte and lose trailing characters
// up to U+0020; texts of more than ExifTextLimit bytes are not read. A 16-bit
// value is kept whole for the ISO speed and the pixel dimensions; of other
// 8- and 16-bit values only the low byte counts (enumerations and small
// numbers). Rationals are two unsigned 32-bit numbers.
//
// Ownership: the reader keeps its own cache of the stream while it reads
// and frees it; the stream stays the caller's, its position moved.
//
// Threads: a TExif is used by one thread at a time.
//
// Raises: nothing. A file that is not a JPEG, has no EXIF segment or is
// damaged leaves the fields empty or as far filled as the reading came; a
// value that cannot be read is left empty and the reading goes on.
#pragma once

#include <cstdint>
#include <string>

#include "KivLib/kivStream.h"

// Tags of the first directory.
constexpr uint16_t ExifTagDescription = 270;
constexpr uint16_t ExifTagMake = 271;
constexpr uint16_t ExifTagModel = 272;
constexpr uint16_t ExifTagOrientation = 274;
constexpr uint16_t ExifTagXResolution = 282;
constexpr uint16_t ExifTagYResolution = 283;
constexpr uint16_t ExifTagSoftware = 305;
constexpr uint16_t ExifTagDateTime = 306;
constexpr uint16_t ExifTagArtist = 315;
constexpr uint16_t ExifTagCopyright = 33432;
constexpr uint16_t ExifTagExifOffset = 34665;
// Tags of the EXIF directory (the comment also in the first one).
constexpr uint16_t ExifTagExposureTime = 33434;
constexpr uint16_t ExifTagFNumber = 33437;
constexpr uint16_t ExifTagExposureProgram = 34850;
constexpr uint16_t ExifTagISO = 34855;
constexpr uint16_t ExifTagDateTimeOriginal = 36867;
constexpr uint16_t ExifTagDateTimeDigitized = 36868;
constexpr uint16_t ExifTagCompressedBitsPerPixel = 37122;
constexpr uint16_t ExifTagShutterSpeed = 37377;
constexpr uint16_t ExifTagAperture = 37378;
constexpr uint16_t ExifTagMaxAperture = 37381;
constexpr uint16_t ExifTagMeteringMode = 37383;
constexpr uint16_t ExifTagLightSource = 37384;
constexpr uint16_t ExifTagFlash = 37385;
constexpr uint16_t ExifTagFocalLength = 37386;
constexpr uint16_t ExifTagUserComment = 37510;
constexpr uint16_t ExifTagPixelXDimension = 40962;
constexpr uint16_t ExifTagPixelYDimension = 40963;

// Entry types whose value is one byte or one 16-bit number in the entry.
constexpr uint16_t ExifTypeByte = 1;
constexpr uint16_t ExifTypeShort = 3;

constexpr int32_t ExifSearchWindow = 2000;
constexpr int32_t ExifTextLimit = 10000;
constexpr int32_t DirectoryCountAll = 0;
constexpr int32_t DefaultDirectoryCount = 100;
// An exposure-time denominator that reads as the time "0".
constexpr uint32_t ExifZeroTimeDenominator = 1000000;

constexpr const char* ExifSecondsSuffix = " seconds";
constexpr const char* ExifMillimetresSuffix = " mm";

// The display texts of the enumerations; values without a text of their
// own give "Unknown" (the flash: "No Flash").
std::string ExifOrientationText(int32_t value);
std::string ExifExposureProgramText(int32_t value);
std::string ExifMeteringModeText(int32_t value);
std::string ExifLightSourceText(int32_t value);
std::string ExifFlashText(int32_t value);
// The shutter speed of an APEX value v: "1 seconds" from 65535 on, "" above
// 16000, else "1/" + Round(2^v) + " seconds". The power is held at
// 2^ExifShutterPowerLimit so that the number stays a 64-bit integer.
constexpr double ExifShutterPowerLimit = 62;
std::string ExifShutterSpeedText(double v);
// A rational as a decimal text (n / d with two decimals, one trailing zero
// dropped: 2.8, 4.0, 2.85; "" for d = 0) or as a fraction ("0" for d =
// ExifZeroTimeDenominator; n/d, reduced to 1/(d / n) when n divides d).
std::string ExifRationalText(uint32_t n, uint32_t d, bool decimal);

class TExif {
public:
    // Every field empty or 0.
    TExif() = default;
    // Every field empty or 0 again.
    void Clear();
    // Reads the block from the stream's start; never raises.
    void LoadFromStream(TStream& stream);

    bool Present = false;
    bool BigEndian = false;

    // The first directory.
    std::string Description;
    std::string Make;
    std::string Model;
    int32_t Orientation = 0;
    std::string OrientationText;
    uint32_t XResolution = 0;
    uint32_t YResolution = 0;
    std::string Software;
    std::string DateTime;
    std::string Artist;
    std::string Copyright;
    uint32_t ExifOffset = 0;
    // From the first directory unless already set; the EXIF directory's
    // always wins.
    std::string Comment;

    // The EXIF directory.
    std::string ExposureTime;
    std::string FNumber;
    int32_t ExposureProgram = 0;
    std::string ExposureProgramText;
    int32_t ISO = 0;
    std::string DateTimeOriginal;
    std::string DateTimeDigitized;
    std::string CompressedBitsPerPixel;
    std::string ShutterSpeed;
    std::string Aperture;
    std::string MaxAperture;
    int32_t MeteringMode = 0;
    std::string MeteringModeText;
    int32_t LightSource = 0;
    std::string LightSourceText;
    int32_t Flash = 0;
    std::string FlashText;
    std::string FocalLength;
    uint32_t PixelXDimension = 0;
    uint32_t PixelYDimension = 0;

private:
    struct TEntry {
        uint16_t Tag = 0;
        uint16_t Type = 0;
        uint32_t Count = 0;
        uint32_t Value = 0;
        // Where the entry's 4-byte value field lies in the stream.
        int64_t FieldPosition = 0;
    };
    class TReader;

    void WalkDirectory(TReader& reader, int64_t entries, int32_t count, bool exifDirectory);
    void TakeFirstDirectoryEntry(TReader& reader, const TEntry& entry);
    void TakeExifDirectoryEntry(TReader& reader, const TEntry& entry);
};
