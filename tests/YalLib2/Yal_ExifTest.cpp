#include "YalLib2/Yal_Exif.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

using TBytes = std::vector<uint8_t>;

// ---- a writer of EXIF blocks in either byte order ------------------------------------

struct TTag {
    uint16_t Tag;
    uint16_t Type;
    uint32_t Count;
    TBytes Data;  // the value's bytes in the block's order
};

class TExifWriter {
public:
    explicit TExifWriter(bool bigEndian) : FBig(bigEndian) {}

    TExifWriter& Ascii(bool exif, uint16_t tag, const std::string& text)
    {
        TBytes data(text.begin(), text.end());
        data.push_back(0);
        return Add(exif, {tag, 2, uint32_t(data.size()), data});
    }
    TExifWriter& Short(bool exif, uint16_t tag, uint16_t v) { return Add(exif, {tag, 3, 1, U16(v)}); }
    TExifWriter& Long(bool exif, uint16_t tag, uint32_t v) { return Add(exif, {tag, 4, 1, U32(v)}); }
    TExifWriter& Rational(bool exif, uint16_t tag, uint32_t n, uint32_t d)
    {
        TBytes data = U32(n);
        const TBytes low = U32(d);
        data.insert(data.end(), low.begin(), low.end());
        return Add(exif, {tag, 5, 1, data});
    }
    TExifWriter& Undefined(bool exif, uint16_t tag, const std::string& bytes)
    {
        return Add(exif, {tag, 7, uint32_t(bytes.size()), TBytes(bytes.begin(), bytes.end())});
    }
    TExifWriter& Add(bool exif, TTag tag)
    {
        (exif ? FExif : FFirst).push_back(std::move(tag));
        return *this;
    }

    // The TIFF block: header, the first directory (with the EXIF offset
    // when there are EXIF tags), the EXIF directory, then the long values.
    TBytes Tiff() const
    {
        std::vector<TTag> first = FFirst;
        if (!FExif.empty())
            first.push_back({34665, 4, 1, U32(0)});
        const uint32_t firstSize = 2 + 12 * uint32_t(first.size()) + 4;
        const uint32_t exifAt = 8 + firstSize;
        const uint32_t exifSize = FExif.empty() ? 0 : 2 + 12 * uint32_t(FExif.size()) + 4;
        uint32_t dataAt = exifAt + exifSize;
        TBytes out = FBig ? TBytes{'M', 'M', 0, 42} : TBytes{'I', 'I', 42, 0};
        Append(out, U32(8));
        TBytes data;
        auto directory = [&](std::vector<TTag> tags) {
            Append(out, U16(uint16_t(tags.size())));
            for (TTag& t : tags) {
                if (t.Tag == 34665)
                    t.Data = U32(exifAt);
                Append(out, U16(t.Tag));
                Append(out, U16(t.Type));
                Append(out, U32(t.Count));
                if (t.Data.size() <= 4) {
                    TBytes field = t.Data;
                    field.resize(4, 0);
                    Append(out, field);
                } else {
                    Append(out, U32(dataAt + uint32_t(data.size())));
                    Append(data, t.Data);
                    if (data.size() % 2)
                        data.push_back(0);
                }
            }
            Append(out, U32(0));
        };
        directory(first);
        if (!FExif.empty())
            directory(FExif);
        Append(out, data);
        return out;
    }

    TBytes U16(uint16_t v) const { return FBig ? TBytes{uint8_t(v >> 8), uint8_t(v)} : TBytes{uint8_t(v), uint8_t(v >> 8)}; }
    TBytes U32(uint32_t v) const
    {
        return FBig ? TBytes{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}
                    : TBytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    }
    static void Append(TBytes& to, const TBytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

private:
    bool FBig;
    std::vector<TTag> FFirst;
    std::vector<TTag> FExif;
};

// A segment: marker, big-endian length (counting itself), payload.
TBytes Segment(uint8_t marker, const TBytes& payload)
{
    const size_t length = payload.size() + 2;
    TBytes out = {0xFF, marker, uint8_t(length >> 8), uint8_t(length)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

const TBytes JfifPayload = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};

// A JPEG start, optional segments, the EXIF segment over the TIFF block,
// and the end marker.
TBytes Jpeg(const TBytes& tiff, const std::vector<TBytes>& before = {})
{
    TBytes out = {0xFF, 0xD8};
    for (const TBytes& s : before)
        out.insert(out.end(), s.begin(), s.end());
    TBytes payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), tiff.begin(), tiff.end());
    const TBytes exif = Segment(0xE1, payload);
    out.insert(out.end(), exif.begin(), exif.end());
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

TExif Read(const TBytes& bytes)
{
    auto stream = MakeOwned<TMemoryStream>();
    if (!bytes.empty())
        stream->WriteBuf(bytes, int32_t(bytes.size()));
    TExif exif;
    exif.LoadFromStream(*stream);
    return exif;
}

// A camera's block: the tags the player and the comparison use.
TExifWriter Camera(bool big)
{
    TExifWriter w(big);
    w.Ascii(false, ExifTagMake, "Canon")
        .Ascii(false, ExifTagModel, "Canon EOS 40D")
        .Short(false, ExifTagOrientation, 6)
        .Rational(false, ExifTagXResolution, 72, 1)
        .Ascii(false, ExifTagDateTime, "2010:05:01 12:30:00")
        .Ascii(false, ExifTagDescription, "A walk by the river")
        .Rational(true, ExifTagExposureTime, 10, 2000)
        .Rational(true, ExifTagFNumber, 28, 10)
        .Short(true, ExifTagExposureProgram, 8)
        .Short(true, ExifTagISO, 1600)
        .Ascii(true, ExifTagDateTimeOriginal, "2010:05:01 12:29:59")
        .Rational(true, ExifTagShutterSpeed, 7643856, 1000000)
        .Rational(true, ExifTagAperture, 4, 1)
        .Short(true, ExifTagMeteringMode, 255)
        .Short(true, ExifTagLightSource, 2)
        .Short(true, ExifTagFlash, 25)
        .Rational(true, ExifTagFocalLength, 58, 10)
        .Undefined(true, ExifTagUserComment, std::string("ASCII\0\0\0  Hello there  ", 23))
        .Short(true, ExifTagPixelXDimension, 3000)
        .Long(true, ExifTagPixelYDimension, 2000);
    return w;
}

}  // namespace

TEST(Exif, ReadsTheSameValuesInBothByteOrders)
{
    for (bool big : {false, true}) {
        const TExif e = Read(Jpeg(Camera(big).Tiff(), {Segment(0xE0, JfifPayload)}));
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        EXPECT_TRUE(e.Present);
        EXPECT_EQ(e.BigEndian, big);
        EXPECT_EQ(e.Make, "Canon");
        EXPECT_EQ(e.Model, "Canon EOS 40D");
        EXPECT_EQ(e.Orientation, 6);
        EXPECT_EQ(e.OrientationText, "Rotated 90 right");
        EXPECT_EQ(e.XResolution, 72u);
        EXPECT_EQ(e.DateTime, "2010:05:01 12:30:00");
        EXPECT_EQ(e.Description, "A walk by the river");
        EXPECT_EQ(e.ExposureTime, "1/200 seconds");
        EXPECT_EQ(e.FNumber, "2.8");
        EXPECT_EQ(e.ExposureProgram, 8);
        EXPECT_EQ(e.ExposureProgramText, "Landscape Mode");
        // The ISO speed and the pixel dimensions keep all 16 bits.
        EXPECT_EQ(e.ISO, 1600);
        EXPECT_EQ(e.PixelXDimension, 3000u);
        EXPECT_EQ(e.PixelYDimension, 2000u);
        EXPECT_EQ(e.DateTimeOriginal, "2010:05:01 12:29:59");
        EXPECT_EQ(e.ShutterSpeed, "1/200 seconds");
        EXPECT_EQ(e.Aperture, "4.0");
        EXPECT_EQ(e.MeteringModeText, "Other");
        EXPECT_EQ(e.LightSourceText, "Flourescent");
        EXPECT_EQ(e.FlashText, "Flash (Auto)");
        EXPECT_EQ(e.FocalLength, "58/10 mm");
        EXPECT_EQ(e.Comment, "Hello there");
    }
}

TEST(Exif, DisplayTextsOfTheEnumerations)
{
    struct TCase {
        std::string (*Text)(int32_t);
        int32_t Value;
        const char* Expected;
    };
    const TCase cases[] = {
        {ExifOrientationText, 1, "Normal"},          {ExifOrientationText, 5, "Rotated 90 left, mirrored"},
        {ExifOrientationText, 8, "Rotated 90 left"}, {ExifOrientationText, 9, "Unknown"},
        {ExifOrientationText, 0, "Unknown"},         {ExifExposureProgramText, 0, "Unknown"},
        {ExifExposureProgramText, 1, "Manual Control"}, {ExifExposureProgramText, 9, "Unknown"},
        {ExifMeteringModeText, 2, "Center Weighted Average"}, {ExifMeteringModeText, 255, "Other"},
        {ExifMeteringModeText, 7, "Unknown"},        {ExifLightSourceText, 17, "Standard Light A"},
        {ExifLightSourceText, 22, "D75"},            {ExifLightSourceText, 4, "Unknown"},
        {ExifFlashText, 0, "No Flash"},              {ExifFlashText, 7, "Flash Strobe"},
        {ExifFlashText, 16, "No Flash"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(c.Text(c.Value), c.Expected) << c.Value;
}

TEST(Exif, RationalAndShutterTexts)
{
    struct TCase {
        uint32_t N, D;
        bool Decimal;
        const char* Expected;
    };
    const TCase cases[] = {
        {10, 2000, false, "1/200"}, {1, 60, false, "1/60"},     {3, 10, false, "3/10"},
        {0, 1000000, false, "0"},   {5, 1000000, false, "0"},   {0, 5, false, "0/5"},
        {28, 10, true, "2.8"},      {4, 1, true, "4.0"},        {285, 100, true, "2.85"},
        {1, 0, true, ""},           {4294967295u, 1, true, "4294967295.0"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ExifRationalText(c.N, c.D, c.Decimal), c.Expected) << c.N << "/" << c.D;

    EXPECT_EQ(ExifShutterSpeedText(7.643856), "1/200 seconds");
    EXPECT_EQ(ExifShutterSpeedText(0), "1/1 seconds");
    EXPECT_EQ(ExifShutterSpeedText(65535), "1 seconds");
    EXPECT_EQ(ExifShutterSpeedText(4294967295.0), "1 seconds");
    EXPECT_EQ(ExifShutterSpeedText(16001), "");
    // Up to 16000 the power is held where the number still fits.
    EXPECT_EQ(ExifShutterSpeedText(16000), "1/4611686018427387904 seconds");
    EXPECT_EQ(ExifShutterSpeedText(63), "1/4611686018427387904 seconds");
    EXPECT_EQ(ExifShutterSpeedText(62), "1/4611686018427387904 seconds");
}

TEST(Exif, FindsTheBlockBehindJfifOrByItsMarker)
{
    const TBytes tiff = Camera(false).Tiff();
    // An APP2 segment of 100 bytes first: found by the search.
    EXPECT_EQ(Read(Jpeg(tiff, {Segment(0xE2, TBytes(96, 7))})).Make, "Canon");
    // JFIF and then a comment segment.
    EXPECT_EQ(Read(Jpeg(tiff, {Segment(0xE0, JfifPayload), Segment(0xFE, TBytes(300, 'c'))})).Make, "Canon");
    // Beyond the search window it is not found.
    const TExif far = Read(Jpeg(tiff, {Segment(0xE2, TBytes(2100, 7))}));
    EXPECT_FALSE(far.Present);
    EXPECT_EQ(far.Make, "");
    // Not a JPEG at all, an empty stream, a JPEG without EXIF.
    EXPECT_FALSE(Read({'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0}).Present);
    EXPECT_FALSE(Read({}).Present);
    EXPECT_FALSE(Read({0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0xFF, 0xD9}).Present);
}

TEST(Exif, ShortStringsAreReadFromTheEntryItself)
{
    TExifWriter w(true);
    w.Ascii(false, ExifTagArtist, "Ann").Ascii(false, ExifTagCopyright, "").Ascii(false, ExifTagMake, "Sony");
    const TExif e = Read(Jpeg(w.Tiff()));
    EXPECT_EQ(e.Artist, "Ann");
    EXPECT_EQ(e.Copyright, "");
    EXPECT_EQ(e.Make, "Sony");
}

TEST(Exif, TheCommentOfTheExifDirectoryWinsAndTextsAreCleaned)
{
    TExifWriter w(false);
    w.Undefined(false, ExifTagUserComment, std::string("first\0\0", 7))
        .Undefined(false, ExifTagUserComment, "second")
        .Ascii(false, ExifTagSoftware, "Tool 1.0  \t\r\n")
        .Add(false, {ExifTagModel, 2, 12, {'A', 'B', 0, 'C', 'D', 0, 0, 0, 0, 0, 0, 0}});
    TExif first = Read(Jpeg(w.Tiff()));
    // The first comment of the first directory stays; zeros are blanks,
    // trailing blanks and controls go; a string ends at its first zero.
    EXPECT_EQ(first.Comment, "first");
    EXPECT_EQ(first.Software, "Tool 1.0");
    EXPECT_EQ(first.Model, "AB");

    w.Undefined(true, ExifTagUserComment, std::string("ASCII\0\0\0", 8) + "  the real one ");
    EXPECT_EQ(Read(Jpeg(w.Tiff())).Comment, "the real one");
    // "ASCII" alone (five characters) is not a character code.
    TExifWriter bare(false);
    bare.Undefined(true, ExifTagUserComment, "ASCII");
    EXPECT_EQ(Read(Jpeg(bare.Tiff())).Comment, "ASCII");
}

TEST(Exif, DamagedBlocksKeepWhatWasReadAndNeverRaise)
{
    // A string whose offset lies past the end: that field stays empty, the
    // others are read.
    TExifWriter w(false);
    w.Ascii(false, ExifTagMake, "Canon").Add(false, {ExifTagModel, 2, 20, {}}).Ascii(false, ExifTagArtist, "Bo");
    TBytes tiff = w.Tiff();
    // The model's offset (its entry is the second, its field at 10 + 12 + 8).
    const size_t field = 10 + 12 + 8;
    tiff[field] = 0xF0;
    tiff[field + 1] = 0xFF;
    tiff[field + 2] = 0xFF;
    tiff[field + 3] = 0x7F;
    const TExif e = Read(Jpeg(tiff));
    EXPECT_EQ(e.Make, "Canon");
    EXPECT_EQ(e.Model, "");
    EXPECT_EQ(e.Artist, "Bo");

    // Every cut of a full block reads without raising.
    const TBytes whole = Jpeg(Camera(true).Tiff(), {Segment(0xE0, JfifPayload)});
    for (size_t n = 0; n <= whole.size(); ++n)
        Read(TBytes(whole.begin(), whole.begin() + ptrdiff_t(n)));
}

TEST(Exif, HostileDirectoriesEndInBoundedTime)
{
    using TClock = std::chrono::steady_clock;
    const auto started = TClock::now();

    // 65,535 entries, each a string of 10,000 bytes at the same offset.
    TExifWriter w(false);
    TBytes tiff = w.Tiff();
    tiff.resize(8);
    const TBytes count = w.U16(65535);
    TExifWriter::Append(tiff, count);
    for (int i = 0; i < 65535; ++i) {
        TExifWriter::Append(tiff, w.U16(ExifTagDescription));
        TExifWriter::Append(tiff, w.U16(2));
        TExifWriter::Append(tiff, w.U32(10000));
        TExifWriter::Append(tiff, w.U32(8));
    }
    TExif many = Read(Jpeg(tiff));
    EXPECT_TRUE(many.Present);

    // The EXIF directory is the first directory again, which names itself
    // as the EXIF directory: each is read once.
    TExifWriter loop(true);
    loop.Ascii(false, ExifTagMake, "Loop");
    TBytes looped = loop.Tiff();
    // Entry 2 is the EXIF offset the writer adds when there are EXIF tags;
    // add one by hand that points at the first directory (offset 8).
    looped.resize(8);
    TExifWriter::Append(looped, loop.U16(1));
    TExifWriter::Append(looped, loop.U16(ExifTagExifOffset));
    TExifWriter::Append(looped, loop.U16(4));
    TExifWriter::Append(looped, loop.U32(1));
    TExifWriter::Append(looped, loop.U32(8));
    TExifWriter::Append(looped, loop.U32(8));
    const TExif e = Read(Jpeg(looped));
    EXPECT_EQ(e.ExifOffset, 8u);

    // A first directory of 0 entries is read as 100 entries, running into
    // whatever follows; offsets everywhere past the end.
    TBytes zero = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
    for (int i = 0; i < 200; ++i)
        TExifWriter::Append(zero, {0x0F, 0x01, 2, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(Read(Jpeg(zero)).Make, "");

    EXPECT_LT(std::chrono::duration<double>(TClock::now() - started).count(), 10.0);
}

// ---- camera photographs against exiftool -------------------------------------------------

namespace {

std::string SamplesDir()
{
    return TestDataDir() + "/exif-samples/jpg";
}

TBytes FileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::filesystem::path> SamplePictures()
{
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(SamplesDir(), error)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".jpg" || ext == ".jpeg"))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

TEST(ExifSamples, EveryFileIsReadWithoutRaising)
{
    const auto files = SamplePictures();
    if (files.empty())
        GTEST_SKIP() << "no sample photographs in " << SamplesDir();
    for (const auto& file : files)
        Read(FileBytes(file));
}

#ifndef _WIN32
namespace {

// A rational display text as a number: "1/200 seconds", "0 seconds", "2.8".
double Number(const std::string& text)
{
    double n = 0, d = 1;
    char slash = 0;
    std::istringstream in(text);
    in >> n;
    if (in >> slash && slash == '/')
        in >> d;
    return n / d;
}


// What exiftool prints for one file: the fields compared, in its order.
const char* const ExiftoolCommand =
    "exiftool -T -n -f -q -r -ext jpg -ext jpeg -Directory -FileName -IFD0:Make -IFD0:Model -IFD0:ModifyDate "
    "-ExifIFD:ExposureTime -ExifIFD:FNumber -ExifIFD:ISO -ExifIFD:FocalLength -IFD0:Orientation .";

// The fields as one comparable line: texts as they are, numbers as
// numbers ("-", exiftool's missing value, as the reader's empty or 0).
std::string Summary(const std::vector<std::string>& v)
{
    std::ostringstream out;
    for (size_t i = 0; i < v.size(); ++i) {
        const std::string& f = v[i] == "-" ? std::string() : v[i];
        if (i < 3)
            out << f;
        else
            out << (f.empty() ? 0.0 : Number(f));
        out << "|";
    }
    return out.str();
}

std::string Summary(const TExif& e)
{
    return Summary({e.Make, e.Model, e.DateTime, e.ExposureTime, e.FNumber, std::to_string(e.ISO), e.FocalLength,
                    std::to_string(e.Orientation)});
}

std::string RunAndRead(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

}  // namespace

TEST(ExifSamples, AgreeWithExiftool)
{
    if (SamplePictures().empty())
        GTEST_SKIP() << "no sample photographs in " << SamplesDir();
    if (std::system("exiftool -ver >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "exiftool is not installed (tools/setup.sh installs libimage-exiftool-perl)";
    // Where the reader knowingly sees less: it takes the first APP1 segment
    // for the EXIF block, and this file's first one is XMP.
    const std::map<std::string, const char*> hidden = {{"./xmp/no_exif.jpg", "an XMP segment comes first"}};

    std::istringstream lines(RunAndRead("cd '" + SamplesDir() + "' && " + ExiftoolCommand));
    int compared = 0;
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');)
            f.push_back(field);
        ASSERT_EQ(f.size(), 10u) << line;
        const std::string name = f[0] + "/" + f[1];
        const TExif e = Read(FileBytes(SamplesDir() + "/" + name));
        if (const auto it = hidden.find(name); it != hidden.end()) {
            EXPECT_EQ(Summary(e), Summary(std::vector<std::string>(8, "-"))) << name << ": " << it->second;
            continue;
        }
        EXPECT_EQ(Summary(e), Summary(std::vector<std::string>(f.begin() + 2, f.end()))) << name;
        ++compared;
    }
    // The folder holds 70 photographs and broken files.
    EXPECT_GT(compared, 60);
}
#endif
