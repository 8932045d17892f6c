/*
 * Reads a JPEG's EXIF block into plain fields and display texts. Loading finds the segment, sets
 * the reader's byte order and base from the TIFF head, and then walks the first directory and the
 * EXIF directory whose offset the first one supplied. Each walk turns 12-byte entries into decoded
 * records and hands them to a switch on the tag, which fetches strings and rationals through the
 * same reader. Two levels of failure exist: the value readers swallow their own errors and give an
 * empty value, while an error in the segment, a head or an entry ends the whole load and keeps
 * what was already filled.
 */
#include "YalLib2/Yal_Exif.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "KivLib/CacheStream.h"
#include "KivLib/kivStreamUtils.h"
#include "KivLib/zuExceptions.h"
#include "KivLib/zuTypes.h"

namespace {

constexpr uint8_t MarkerStart = 0xFF;
constexpr uint8_t MarkerImageStart = 0xD8;
constexpr uint8_t MarkerJfif = 0xE0;
constexpr uint8_t MarkerExif = 0xE1;
// Marker, length and "Exif\0".
constexpr int32_t SegmentHeadSize = 9;
// Where the segment behind a JFIF segment of 16 bytes starts.
constexpr int64_t SegmentBehindJfif = 20;
// The second zero behind "Exif", the byte order, 42, the first directory's
// offset and, when that is 8, its entry count.
constexpr int32_t TiffHeadSize = 11;
// Two bytes of byte order, two of the number 42 and four of offset make 8, so with this offset the
// entry count directly follows the head.
constexpr uint32_t DirectoryRightBehindHead = 8;
// Tag 2, type 2, count 4 and value field 4 bytes.
constexpr int32_t EntrySize = 12;
// Strings of up to this many bytes stand in the entry's value field.
constexpr uint32_t InlineStringSize = 4;
constexpr const char* CommentCharsetAscii = "ASCII";
constexpr size_t CommentCharsetSize = 5;
// The five letters and at least one byte behind them; a comment of just the five letters is kept
// as text.
constexpr size_t CommentMinSize = 6;

bool IsBlankOrControl(char c)
{
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would compare
    // as negative and be trimmed away.
    return static_cast<unsigned char>(c) <= 0x20;
}

void TrimRightControls(std::string& text)
{
    while (!text.empty() && IsBlankOrControl(text.back()))
        text.pop_back();
}

std::string TrimBlanks(const std::string& text)
{
    // Looks for spaces only; a text of nothing but spaces gives npos here and becomes empty.
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string WithSuffix(const std::string& text, const char* suffix)
{
    // An empty text means the value could not be had, so it must not turn into a lone unit.
    return text.empty() ? text : text + suffix;
}

}  // namespace

// ---- display texts ------------------------------------------------------------------

std::string ExifOrientationText(int32_t value)
{
    switch (value) {
        case 1: return "Normal";
        case 2: return "Mirrored";
        case 3: return "Rotated 180";
        case 4: return "Rotated 180, mirrored";
        case 5: return "Rotated 90 left, mirrored";
        case 6: return "Rotated 90 right";
        case 7: return "Rotated 90 right, mirrored";
        case 8: return "Rotated 90 left";
        // Reached only when the tag is present with another value; without the tag the function is
        // not called and the text field stays empty.
        default: return "Unknown";
    }
}

std::string ExifExposureProgramText(int32_t value)
{
    switch (value) {
        case 1: return "Manual Control";
        case 2: return "Normal Program";
        case 3: return "Aperture Priority";
        case 4: return "Shutter Priority";
        case 5: return "Creative Program";
        case 6: return "Action Program";
        case 7: return "Portrait Mode";
        case 8: return "Landscape Mode";
        default: return "Unknown";
    }
}

std::string ExifMeteringModeText(int32_t value)
{
    switch (value) {
        case 1: return "Average";
        case 2: return "Center Weighted Average";
        case 3: return "Spot";
        case 4: return "Multi Spot";
        case 5: return "Pattern";
        case 6: return "Partial";
        // 255 still fits the single low byte that ReadEntry keeps of short values.
        case 255: return "Other";
        default: return "Unknown";
    }
}

std::string ExifLightSourceText(int32_t value)
{
    switch (value) {
        case 1: return "Daylight";
        case 2: return "Flourescent";
        case 3: return "Tungsten";
        case 10: return "Flash";
        case 17: return "Standard Light A";
        case 18: return "Standard Light B";
        case 19: return "Standard Light C";
        case 20: return "D55";
        case 21: return "D65";
        case 22: return "D75";
        case 255: return "Other";
        default: return "Unknown";
    }
}

std::string ExifFlashText(int32_t value)
{
    switch (value) {
        case 1: return "Flash";
        case 5: return "Flash No Strobe";
        case 7: return "Flash Strobe";
        case 25: return "Flash (Auto)";
        default: return "No Flash";
    }
}

std::string ExifShutterSpeedText(double v)
{
    // Must come before the next test, which would otherwise turn these values into an empty text
    // as well.
    if (v >= 65535)
        return std::string("1") + ExifSecondsSuffix;
    if (v > 16000)
        return {};
    // 2^62 still fits int64_t, while 2^63 would overflow the conversion below.
    const double power = v <= ExifShutterPowerLimit ? v : ExifShutterPowerLimit;
    // Rounded, not cut: v = 6.64 gives about 99.7 and so "1/100 seconds"; v = 7 gives "1/128
    // seconds".
    const auto denominator = static_cast<int64_t>(std::nearbyint(std::pow(2.0, power)));
    return "1/" + std::to_string(denominator) + ExifSecondsSuffix;
}

std::string ExifRationalText(uint32_t n, uint32_t d, bool decimal)
{
    if (decimal) {
        if (d == 0)
            return {};
        // The largest quotient, 4294967295 / 1, needs 13 characters with its decimals, so to_chars
        // cannot run out of room. It ignores the locale, so the separator is a point everywhere.
        char buffer[64];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, double(n) / double(d),
                                       std::chars_format::fixed, 2).ptr;
        std::string text(buffer, end);
        // At most one zero goes, so one decimal remains: 28/10 is "2.80" and becomes "2.8", 4/1 is
        // "4.00" and becomes "4.0".
        if (text.back() == '0')
            text.pop_back();
        return text;
    }
    // Tested before the reduction, which would change d and hide this value.
    if (d == ExifZeroTimeDenominator)
        return "0";
    // The test of n guards the remainder against division by zero. 10/1250 becomes 1/125; 3/10 and
    // 50/1 stay as they are.
    if (n != 0 && d % n == 0) {
        d /= n;
        n = 1;
    }
    return std::to_string(n) + "/" + std::to_string(d);
}

// ---- the reader -------------------------------------------------------------------------

// The cached stream and the block's byte order and base. Every read names
// its absolute position; a read that cannot be had raises, and each value
// reader below turns that into its empty value.
class TExif::TReader {
public:
    explicit TReader(TStream& stream)
        : FWindow(MakeOwned<TPartialStream>(&stream, false, 0, stream.GetSize())),
          FCache(MakeOwned<TCacheStream>(*FWindow))
    {
    }

    // Up to count bytes from the position; fewer where the stream ends.
    int32_t ReadUpTo(int64_t position, uint8_t* buffer, int32_t count)
    {
        // A position equal to the size passes; offsets from a damaged block can lie far beyond it
        // and end here.
        if (position < 0 || position > FCache->GetSize())
            throw EStreamReadError();
        FCache->SetPosition(position);
        return FCache->Read(std::span<uint8_t>(buffer, size_t(count)), count, 0);
    }
    void ReadAt(int64_t position, uint8_t* buffer, int32_t count)
    {
        // Fixed-size structures are useless in part, so a short read counts as a failure.
        if (ReadUpTo(position, buffer, count) != count)
            throw EStreamReadError();
    }

    uint16_t U16(const uint8_t* p) const
    {
        // Depends on BigEndian being set first; until the TIFF head has been looked at, numbers
        // are read as little-endian.
        return BigEndian ? uint16_t((p[0] << 8) | p[1]) : uint16_t(p[0] | (p[1] << 8));
    }
    uint32_t U32(const uint8_t* p) const
    {
        return BigEndian ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]
                         : p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    }

    TEntry ReadEntry(int64_t position)
    {
        uint8_t bytes[EntrySize];
        ReadAt(position, bytes, EntrySize);
        TEntry entry;
        entry.Tag = U16(bytes);
        entry.Type = U16(bytes + 2);
        entry.Count = U32(bytes + 4);
        // Kept as an absolute position because a short string is later read from the field itself,
        // where Value would be its letters taken as a number.
        entry.FieldPosition = position + 8;
        const uint8_t* field = bytes + 8;
        if (entry.Type == ExifTypeByte || entry.Type == ExifTypeShort) {
            // Numbers that outgrow a byte keep their 16 bits.
            const bool whole = entry.Type == ExifTypeShort &&
                               (entry.Tag == ExifTagISO || entry.Tag == ExifTagPixelXDimension ||
                                entry.Tag == ExifTagPixelYDimension);
            // A short fills the first two bytes of the field, so its low byte is the second one in
            // big-endian order and the first one otherwise. ISO 400 is 0x0190; its low byte alone
            // would give 144, hence the whole value for the listed tags.
            entry.Value = whole ? U16(field) : BigEndian ? field[1] : field[0];
        } else {
            // Other types keep all 32 bits, which are either the number itself or an offset from
            // Base.
            entry.Value = U32(field);
        }
        return entry;
    }

    // Where the entry's bytes lie: in its value field when they fit there.
    int64_t DataPosition(const TEntry& entry) const
    {
        // Count is taken as a number of bytes, which suits the texts this serves: 4 bytes are read
        // from the field, 5 from the offset. Base is 64 bits wide, so adding a large offset does
        // not wrap.
        return entry.Count <= InlineStringSize ? entry.FieldPosition : Base + entry.Value;
    }

    // The entry's bytes, as many as the stream holds; "" for more than
    // ExifTextLimit bytes or a position past the end.
    std::string ReadText(const TEntry& entry)
    {
        // Checked before the string is allocated, since a damaged count could ask for up to 4 GB.
        if (entry.Count > uint32_t(ExifTextLimit))
            return {};
        try {
            std::string text(entry.Count, '\0');
            const int32_t n = ReadUpTo(DataPosition(entry), reinterpret_cast<uint8_t*>(text.data()),
                                       static_cast<int32_t>(entry.Count));
            text.resize(size_t(std::max(n, 0)));
            return text;
        } catch (const Exception&) {
            // Caught here so that a bad offset costs this one text and the directory walk
            // continues.
            return {};
        }
    }

    std::string ReadString(const TEntry& entry)
    {
        std::string text = ReadText(entry);
        // Without a zero byte find gives npos, and min then keeps the full length. The cut comes
        // before the trimming so that blanks in front of the zero go too.
        text.resize(std::min(text.size(), text.find('\0')));
        TrimRightControls(text);
        return text;
    }

    std::string ReadComment(const TEntry& entry)
    {
        std::string text = ReadText(entry);
        // Zeros become spaces instead of ending the text, because the character set name is itself
        // padded with zeros: "ASCII", three zeros and "Hi" would be cut to "ASCII", but here ends
        // up as "Hi".
        std::replace(text.begin(), text.end(), '\0', ' ');
        if (text.size() >= CommentMinSize && text.compare(0, CommentCharsetSize, CommentCharsetAscii) == 0)
            text = TrimBlanks(text.substr(CommentCharsetSize));
        TrimRightControls(text);
        return text;
    }

    // Takes the four bytes at an absolute position as one number; 0 stands for a failed read.
    uint32_t ReadLong(int64_t offset)
    {
        try {
            uint8_t bytes[4];
            ReadAt(offset, bytes, 4);
            return U32(bytes);
        } catch (const Exception&) {
            return 0;
        }
    }

    // False when the two numbers cannot be read.
    bool ReadRational(int64_t offset, uint32_t& n, uint32_t& d)
    {
        try {
            uint8_t bytes[8];
            // Both numbers are fetched in one read, so n and d stay untouched on failure.
            ReadAt(offset, bytes, 8);
            n = U32(bytes);
            d = U32(bytes + 4);
            return true;
        } catch (const Exception&) {
            return false;
        }
    }
    std::string ReadRationalText(int64_t offset, bool decimal)
    {
        uint32_t n = 0, d = 0;
        return ReadRational(offset, n, d) ? ExifRationalText(n, d, decimal) : std::string();
    }
    double ReadRationalFloat(int64_t offset)
    {
        uint32_t n = 0, d = 0;
        // An unreadable rational and a zero denominator both give 0.0, so no infinity reaches the
        // text functions.
        return ReadRational(offset, n, d) && d != 0 ? double(n) / double(d) : 0.0;
    }

    // LoadFromStream sets both of these before the first directory is read; the number readers and
    // all offsets depend on them.
    bool BigEndian = false;
    int64_t Base = 0;

private:
    // Declared before the cache, which is built on it: members are constructed in this order and
    // destroyed in reverse.
    TOwned<TPartialStream> FWindow;
    TOwned<TCacheStream> FCache;
};

void TExif::Clear()
{
    *this = TExif();
}

void TExif::LoadFromStream(TStream& stream)
{
    // A reused object must not mix the previous picture's values with this one's, even when the
    // new file turns out to have no block.
    Clear();
    try {
        TReader reader(stream);
        uint8_t start[2];
        reader.ReadAt(0, start, 2);
        if (start[0] != MarkerStart || start[1] != MarkerImageStart)
            return;
        uint8_t head[SegmentHeadSize];
        int64_t segment = 2;
        reader.ReadAt(segment, head, SegmentHeadSize);
        if (head[0] == MarkerStart && head[1] == MarkerJfif) {
            // 2 for the start marker, 2 for the segment's marker and 16 for its length make 20.
            // The real length is not read; if the segment is longer, the marker test below fails
            // and the search takes over.
            segment = SegmentBehindJfif;
            reader.ReadAt(segment, head, SegmentHeadSize);
        }
        if (head[0] != MarkerStart || head[1] != MarkerExif) {
            // The search begins behind the nine bytes just examined, at 11 or, after a JFIF
            // segment, at 29.
            const int64_t from = segment + SegmentHeadSize;
            std::vector<uint8_t> window(static_cast<size_t>(ExifSearchWindow));
            const int32_t n = reader.ReadUpTo(from, window.data(), ExifSearchWindow);
            int32_t i = 0;
            // The bound keeps i + 1 inside the bytes actually read; with two or fewer the loop
            // does not run and the load ends.
            while (i < n - 2 && !(window[size_t(i)] == MarkerStart && window[size_t(i) + 1] == MarkerExif))
                ++i;
            if (i >= n - 2)
                return;
            segment = from + i;
            reader.ReadAt(segment, head, SegmentHeadSize);
        }
        // Set once the marker is found, before the contents are read, so it stays true if the
        // reading breaks off later.
        Present = true;
        reader.Base = segment + SegmentHeadSize + 1;

        uint8_t tiff[TiffHeadSize];
        // The read starts one byte before Base: tiff[0] is the last zero, the byte order is at 1,
        // the first directory's offset at 5 and a directly following count at 9.
        reader.ReadAt(segment + SegmentHeadSize, tiff, TiffHeadSize);
        // Has to precede the first U32 and U16 calls below; anything but "MM" is read as
        // little-endian.
        reader.BigEndian = tiff[1] == 'M' && tiff[2] == 'M';
        BigEndian = reader.BigEndian;
        const uint32_t first = reader.U32(tiff + 5);
        int32_t count = 0;
        if (first == DirectoryRightBehindHead) {
            count = reader.U16(tiff + 9);
        } else {
            uint8_t bytes[2];
            reader.ReadAt(reader.Base + first, bytes, 2);
            count = reader.U16(bytes);
        }
        if (count == DirectoryCountAll)
            count = DefaultDirectoryCount;
        // The 2 skips the entry count, so the walk starts at the first entry.
        WalkDirectory(reader, reader.Base + first + 2, count, false);

        // Filled by the walk above, which is why the order matters; 0 means that no such entry was
        // met.
        if (ExifOffset != 0) {
            uint8_t bytes[2];
            reader.ReadAt(reader.Base + ExifOffset, bytes, 2);
            WalkDirectory(reader, reader.Base + ExifOffset + 2, reader.U16(bytes), true);
        }
    } catch (...) {
        // Whatever was read stays; a damaged block ends the reading quietly.
    }
}

void TExif::WalkDirectory(TReader& reader, int64_t entries, int32_t count, bool exifDirectory)
{
    for (int32_t i = 0; i < count; ++i) {
        // A failed entry read is not caught here: it leaves the walk and ends the load, including
        // an EXIF directory not yet read.
        const TEntry entry = reader.ReadEntry(entries + int64_t(i) * EntrySize);
        // Also stops a walk with the default count from taking the bytes behind the real entries
        // as further ones.
        if (entry.Tag == 0)
            break;
        if (exifDirectory)
            TakeExifDirectoryEntry(reader, entry);
        else
            TakeFirstDirectoryEntry(reader, entry);
    }
}

void TExif::TakeFirstDirectoryEntry(TReader& reader, const TEntry& entry)
{
    switch (entry.Tag) {
        case ExifTagDescription: Description = reader.ReadString(entry); break;
        case ExifTagMake: Make = reader.ReadString(entry); break;
        case ExifTagModel: Model = reader.ReadString(entry); break;
        case ExifTagOrientation:
            Orientation = int32_t(entry.Value);
            OrientationText = ExifOrientationText(Orientation);
            break;
        // A resolution is a rational and too long for the value field, so Value is its offset; the
        // first of its two numbers is kept.
        case ExifTagXResolution: XResolution = reader.ReadLong(reader.Base + entry.Value); break;
        case ExifTagYResolution: YResolution = reader.ReadLong(reader.Base + entry.Value); break;
        case ExifTagSoftware: Software = reader.ReadString(entry); break;
        case ExifTagDateTime: DateTime = reader.ReadString(entry); break;
        case ExifTagArtist: Artist = reader.ReadString(entry); break;
        case ExifTagCopyright: Copyright = reader.ReadString(entry); break;
        // Only noted here; the directory is read after this one is finished.
        case ExifTagExifOffset: ExifOffset = entry.Value; break;
        case ExifTagUserComment:
            if (Comment.empty())
                Comment = reader.ReadComment(entry);
            break;
        default: break;
    }
}

void TExif::TakeExifDirectoryEntry(TReader& reader, const TEntry& entry)
{
    // Meaningful for the rationals alone; for the other tags Value is the number itself and this
    // position goes unused.
    const int64_t at = reader.Base + entry.Value;
    switch (entry.Tag) {
        // 10/1250 shows as "1/125 seconds", and an unreadable value stays empty without the unit.
        case ExifTagExposureTime: ExposureTime = WithSuffix(reader.ReadRationalText(at, false), ExifSecondsSuffix); break;
        case ExifTagFNumber: FNumber = reader.ReadRationalText(at, true); break;
        case ExifTagExposureProgram:
            ExposureProgram = int32_t(entry.Value);
            ExposureProgramText = ExifExposureProgramText(ExposureProgram);
            break;
        // Limits an entry stored as a 32-bit number to the same 16 bits as a short one.
        case ExifTagISO: ISO = int32_t(entry.Value & 0xFFFF); break;
        case ExifTagDateTimeOriginal: DateTimeOriginal = reader.ReadString(entry); break;
        case ExifTagDateTimeDigitized: DateTimeDigitized = reader.ReadString(entry); break;
        case ExifTagCompressedBitsPerPixel: CompressedBitsPerPixel = reader.ReadRationalText(at, true); break;
        case ExifTagShutterSpeed: ShutterSpeed = ExifShutterSpeedText(reader.ReadRationalFloat(at)); break;
        case ExifTagAperture: Aperture = reader.ReadRationalText(at, true); break;
        case ExifTagMaxAperture: MaxAperture = reader.ReadRationalText(at, true); break;
        case ExifTagMeteringMode:
            MeteringMode = int32_t(entry.Value);
            MeteringModeText = ExifMeteringModeText(MeteringMode);
            break;
        case ExifTagLightSource:
            LightSource = int32_t(entry.Value);
            LightSourceText = ExifLightSourceText(LightSource);
            break;
        case ExifTagFlash:
            Flash = int32_t(entry.Value);
            FlashText = ExifFlashText(Flash);
            break;
        case ExifTagFocalLength: FocalLength = WithSuffix(reader.ReadRationalText(at, false), ExifMillimetresSuffix); break;
        // Replaces a comment taken from the first directory, which is walked earlier.
        case ExifTagUserComment: Comment = reader.ReadComment(entry); break;
        // Works for both storage forms: ReadEntry keeps a short whole for this tag and a 32-bit
        // number as it is.
        case ExifTagPixelXDimension: PixelXDimension = entry.Value; break;
        case ExifTagPixelYDimension: PixelYDimension = entry.Value; break;
        default: break;
    }
}
