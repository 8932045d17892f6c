/*
 * Builds show files, a program with a container of packed files behind it, and checks that the
 * reader opens the good ones, refuses the faulty ones and keeps memory use bounded. Data runs from
 * a list of entries through a builder, which also reports where everything landed, to the reader,
 * which finds the index from the trailer at the end. A lookup by name then gives position, size
 * and pack method, and with these a part stream is opened over a separate copy of the file. Faults
 * are put in through build options, changed entries or patched bytes. The last tests replace the
 * file gate or count the heap to see what opening costs.
 */
#include "YalLib2/YalClasses/YalUnpack.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "KivLib/kivStreamUtils.h"
#include "KivLib/kivUTF8.h"
#include "KivLib/zuZlibUnpack.h"
#include "support/FileTestSupport.h"
#include "support/HeapCounter.h"
#include "support/ShowBuilder.h"
#include "support/StreamTestSupport.h"

namespace {

// The stand-in for the player's own executable in front of the container.
const std::string& Program()
{
    // Built once, so that a test which appends to the program and also takes its length as an
    // offset works with the same bytes.
    static const std::string program = "MZ" + NoiseBytes(3000, 5);
    return program;
}

std::vector<TShowEntry> SampleEntries()
{
    // Tests pick entries by index, so the order matters: 1 is the name with brackets, stored as it
    // is, and 3 is the enciphered one that gets the faulty index values.
    return {
        {u"Project.yal", "[main]\r\nopt_loop=1\r\n", PackDeflated},
        {u"a[1].jpg", NoiseBytes(5000, 2), PackStored},
        {u"music.mp3", CountingBytes(70000), PackDeflated},
        {u"ffmpeg.dll", NoiseBytes(40000, 3), PackEnciphered},
    };
}

TShowBuildOptions Options(int trailerForm = 2)
{
    TShowBuildOptions options;
    options.Program = Program();
    options.TrailerForm = trailerForm;
    options.Version = u"5.2.1";
    return options;
}

// A stored file read the way the packed file source reads it: its window
// through a file copy that the part stream owns.
std::string ReadStored(TYalUnpack& unpack, const std::u16string& name)
{
    // A missing entry comes back as a text, so a test can compare it like any content. Freeing the
    // part also frees the file copy, so the reader itself stays usable.
    int64_t position = 0;
    int64_t size = 0;
    uint8_t method = 0;
    if (!unpack.FindEntry(name, position, method, size))
        return "(not found)";
    TStream* part = OpenContainerPart(unpack.OpenFileCopy(), method, true, position, size, unpack.Key());
    std::string bytes = ReadAll(*part);
    Free(part);
    return bytes;
}

// Each test gets its own folder, and every file it writes goes to the same path. A loop may do so
// because its reader is destroyed at the end of the round, before the next file is written. The
// layout describes the latest file for which it was passed to the builder.
class ShowFile : public ::testing::Test {
protected:
    TOwned<TYalUnpack> Open(const TShowBuildOptions& options, const std::vector<TShowEntry>& entries)
    {
        WriteShowFile(Path, options, entries, &Layout);
        return MakeOwned<TYalUnpack>(Path);
    }

    TTestFolder Folder;
    // Made from the folder, so it has to be declared after it.
    std::u16string Path = Folder / u"show.exe";
    TShowLayout Layout;
};

// ---- opening and reading -------------------------------------------------------------------

TEST_F(ShowFile, ReadsEveryStoredFileOfEitherTrailerFormAndPackMethod)
{
    for (int form : {1, 2}) {
        SCOPED_TRACE(form);
        auto unpack = Open(Options(form), SampleEntries());
        ASSERT_TRUE(unpack->IsOpen());
        EXPECT_EQ(unpack->ErrorText(), u"");
        EXPECT_EQ(unpack->Version(), u"5.2.1");
        EXPECT_EQ(unpack->Correction(), 0);
        // The end is where the container stops. Form 2 has an 8-byte length behind that point:
        // with a file of 1000 bytes the end is 1000 for form 1 and 992 for form 2.
        EXPECT_EQ(unpack->End(), form == 1 ? Layout.FileSize : Layout.FileSize - 8);
        const std::vector<TShowEntry> entries = SampleEntries();
        for (size_t i = 0; i < entries.size(); ++i) {
            const TShowEntry& entry = entries[i];
            SCOPED_TRACE(WideToUtf8(entry.Name));
            int64_t position = 0;
            int64_t size = 0;
            // None of the expected methods, so a lookup that forgot to set it would be noticed.
            uint8_t method = 0xFF;
            ASSERT_TRUE(unpack->FindEntry(entry.Name, position, method, size));
            EXPECT_EQ(position, Layout.Entries[i].Position);
            EXPECT_EQ(size, Layout.Entries[i].StoredSize);
            EXPECT_EQ(method, entry.PackMethod);
            EXPECT_EQ(ReadStored(*unpack, entry.Name), entry.Bytes);
        }
        std::u16string version;
        EXPECT_TRUE(ReadContainerVersion(Path, version));
        EXPECT_EQ(version, u"5.2.1");
    }
}

TEST_F(ShowFile, EachPackMethodGivesItsKindOfStream)
{
    auto unpack = Open(Options(), SampleEntries());
    ASSERT_TRUE(unpack->IsOpen());
    // A stored file is a window on the file copy, while a deflated one is inflated into memory.
    // That memory stream must stand at 0, because a caller reads from the current position.
    const std::vector<std::pair<std::u16string, std::function<bool(TStream*)>>> kinds = {
        {u"a[1].jpg", [](TStream* s) { return dynamic_cast<TPartialStream*>(s) != nullptr; }},
        {u"music.mp3", [](TStream* s) { return dynamic_cast<TMemoryStream*>(s) != nullptr && s->GetPosition() == 0; }},
        {u"ffmpeg.dll", [](TStream* s) { return dynamic_cast<TCryptStream*>(s) != nullptr; }},
    };
    for (const auto& [name, isKind] : kinds) {
        int64_t position = 0;
        int64_t size = 0;
        uint8_t method = 0;
        ASSERT_TRUE(unpack->FindEntry(name, position, method, size));
        TStream* part = OpenContainerPart(unpack->OpenFileCopy(), method, true, position, size, unpack->Key());
        EXPECT_TRUE(isKind(part)) << WideToUtf8(name);
        Free(part);
    }
    // No file gives no part, so the null from a failed file copy can be passed straight on.
    EXPECT_EQ(OpenContainerPart(nullptr, PackStored, true, 0, 0, unpack->Key()), nullptr);
}

TEST_F(ShowFile, FindsStoredFilesUnderTheirBracketFreeSectionNamesIgnoringCase)
{
    // Square brackets enclose section names in an INI text, so the index writes them as angle
    // brackets. The lookup applies the same change, so both spellings of a name lead to one
    // section.
    EXPECT_EQ(IndexSectionName(u"x]y[z[]"), u"x>y<z<>");
    auto unpack = Open(Options(), SampleEntries());
    ASSERT_TRUE(unpack->IsOpen());
    TIniSection* section = unpack->Index()->FindSection(u"a[1].jpg");
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->GetName(), u"a<1>.jpg");
    EXPECT_EQ(ReadStored(*unpack, u"A[1].JPG"), SampleEntries()[1].Bytes);
    EXPECT_EQ(ReadStored(*unpack, u"a<1>.jpg"), SampleEntries()[1].Bytes);
    EXPECT_EQ(ReadStored(*unpack, u"missing.jpg"), "(not found)");
}

// ---- the integrity check --------------------------------------------------------------------

struct TMoveCase {
    const char* Name;
    // How far the container sits from the place its written positions assume.
    int64_t MoveBy;
    int LeadingZeros;
    bool WriteStrucPos;
    // What the reader must add to each written position. It is 0 when nothing moved, and also when
    // no strucpos tells of the move.
    int64_t Correction;
};

TEST_F(ShowFile, MovedContainerOpensWhenAllowedWithItsFilesThatMuchLater)
{
    const TMoveCase cases[] = {
        {"moved 4096 bytes towards the end", 4096, 0, true, 4096},
        {"strucpos with leading zeros", 0, 3, true, 0},
        {"no strucpos: no check at all", 4096, 0, false, 0},
    };
    for (const TMoveCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TShowBuildOptions options = Options();
        // With permission a move is put right. Without it the same file is refused, as the refusal
        // test shows.
        options.AllowModify = 1;
        options.MoveBy = c.MoveBy;
        options.StrucPosLeadingZeros = c.LeadingZeros;
        options.WriteStrucPos = c.WriteStrucPos;
        auto unpack = Open(options, SampleEntries());
        ASSERT_TRUE(unpack->IsOpen());
        EXPECT_EQ(unpack->Correction(), c.Correction);
        for (size_t i = 0; i < SampleEntries().size(); ++i) {
            int64_t position = 0;
            int64_t size = 0;
            uint8_t method = 0;
            ASSERT_TRUE(unpack->FindEntry(SampleEntries()[i].Name, position, method, size));
            // A file written as starting at 5000 in a container moved by 4096 is reported at 9096.
            EXPECT_EQ(position, Layout.Entries[i].WrittenPosition + c.Correction);
            // With no strucpos the move goes unnoticed and the positions point to other bytes, so
            // contents are compared only where the correction matches the move.
            if (c.Correction == c.MoveBy) {
                EXPECT_EQ(ReadStored(*unpack, SampleEntries()[i].Name), SampleEntries()[i].Bytes);
            }
        }
    }
}

// The 8 bytes at the offset from the end of the bytes replaced by the value.
std::string PatchInt64(std::string bytes, size_t fromEnd, int64_t value)
{
    // Lowest byte first, as the trailer stores its numbers; -1 becomes eight FF bytes. The offset
    // must be at least 8 and no more than the length of the bytes.
    for (size_t i = 0; i < 8; ++i)
        bytes[bytes.size() - fromEnd + i] = static_cast<char>(static_cast<uint64_t>(value) >> (8 * i));
    return bytes;
}

struct TRefusal {
    const char* Name;
    // A function, so that the file is built when its case runs.
    std::function<std::string()> Bytes;
    // The expected error text; empty means that the file simply holds no show, which is not
    // reported as an error.
    std::u16string Text;
};

TShowBuildOptions Moved(int64_t moveBy, std::optional<int> allowModify)
{
    TShowBuildOptions options = Options();
    options.MoveBy = moveBy;
    // Without a value the key is left out of the index, which counts as no permission.
    options.AllowModify = allowModify;
    return options;
}

TEST_F(ShowFile, RefusesEachFaultWithItsText)
{
    auto build = [](const TShowBuildOptions& options) { return BuildShowFile(options, SampleEntries()); };
    // Puts any text in as strucpos, so that values the builder would not work out itself can be
    // tried.
    auto withStrucPos = [](const std::string& text, std::optional<int> allowModify) {
        TShowBuildOptions options = Moved(0, allowModify);
        options.StrucPosText = text;
        return options;
    };
    auto withLeadingZeros = [] {
        TShowBuildOptions options = Moved(0, 0);
        options.StrucPosLeadingZeros = 1;
        return options;
    };
    // A mismatch that permission could excuse gives the modified text; values that make no sense
    // give the damaged text even with permission 1. In form 2 the length is the last 8 bytes and
    // the index offset starts 8 + 4 + 8 = 20 from the end, with a 4-byte mark between them. Form 1
    // has no length, so its offset starts at 12.
    const TRefusal cases[] = {
        {"no container behind the program", [] { return Program(); }, u""},
        {"too short for a trailer", [] { return std::string(".dne"); }, u""},
        {"moved, allowmodify missing", [&] { return build(Moved(4096, std::nullopt)); }, ShowFileModifiedText},
        {"moved, allowmodify 0", [&] { return build(Moved(4096, 0)); }, ShowFileModifiedText},
        {"leading zeros, allowmodify 0", [&] { return build(withLeadingZeros()); }, ShowFileModifiedText},
        {"moved towards the start", [&] { return build(Moved(-1000, 1)); }, ShowFileDamagedText},
        {"strucpos not a number", [&] { return build(withStrucPos("12ab", 1)); }, ShowFileDamagedText},
        {"strucpos before the file", [&] { return build(withStrucPos("-5", 1)); }, ShowFileDamagedText},
        {"length longer than the file", [&] { return PatchInt64(build(Options()), 8, 1ll << 40); }, ShowFileDamagedText},
        {"negative length", [&] { return PatchInt64(build(Options()), 8, -1); }, ShowFileDamagedText},
        {"index offset past the trailer", [&] { return PatchInt64(build(Options()), 20, 1ll << 40); },
         ShowFileDamagedText},
        {"negative index offset", [&] { return PatchInt64(build(Options()), 20, INT64_MIN); }, ShowFileDamagedText},
        {"index offset past the trailer, form 1", [&] { return PatchInt64(build(Options(1)), 12, INT64_MAX); },
         ShowFileDamagedText},
    };
    for (const TRefusal& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteWholeFile(Path, c.Bytes());
        auto unpack = MakeOwned<TYalUnpack>(Path);
        EXPECT_FALSE(unpack->IsOpen());
        EXPECT_EQ(unpack->ErrorText(), c.Text);
        EXPECT_EQ(unpack->OpenFileCopy(), nullptr);
        // A failed read must leave the caller's version text as it was, so it starts with a value
        // that a reset would destroy.
        std::u16string version = u"untouched";
        EXPECT_FALSE(ReadContainerVersion(Path, version));
        EXPECT_EQ(version, u"untouched");
    }
    // A missing file is reported through the error text, so the constructor returns normally here
    // too.
    auto missing = MakeOwned<TYalUnpack>(Folder / u"missing.exe");
    EXPECT_FALSE(missing->IsOpen());
    EXPECT_EQ(missing->ErrorText(), ShowFileNotFoundText);
}

TEST_F(ShowFile, IndexThatDoesNotInflatePassesItsErrorOut)
{
    TShowBuildOptions options = Options();
    options.CorruptIndex = true;
    WriteShowFile(Path, options, SampleEntries());
    // Unlike the faults above, this one leaves the constructor as an exception. Searching
    // backwards from position 0 can match only at the start, so this checks the beginning of the
    // message.
    EXPECT_EQ(Raised([&] { Free(New<TYalUnpack>(Path)); }).rfind("EZDecompressionError: ", 0), 0u);
    std::u16string version;
    // The version reader turns the same failure into false, so its caller needs no handler.
    EXPECT_FALSE(ReadContainerVersion(Path, version));
}

// ---- index values ------------------------------------------------------------------------------

struct TEntryCase {
    const char* Name;
    // Changes one entry before the file is built from it.
    std::function<void(TShowEntry&)> Fault;
    bool Found;
    int64_t Position;  // -1: the real one
    uint8_t Method;
};

TEST_F(ShowFile, IndexValuesThatCannotBeAWindowCountAsMissing)
{
    // A bad position or size makes the entry missing, but an unknown pack method only falls back
    // to stored. The largest 64-bit position would overflow once 4096 is added. 3000000000 + 4096
    // = 3000004096 does not fit in a signed 32-bit number. Method 257 would turn into 1 if it were
    // cut to a byte before the check.
    const TEntryCase cases[] = {
        {"_ps missing", [](TShowEntry& e) { e.OmitPosition = true; }, false, 0, 0},
        {"_sz missing", [](TShowEntry& e) { e.OmitSize = true; }, false, 0, 0},
        {"_ps not a number", [](TShowEntry& e) { e.PositionText = "12x"; }, false, 0, 0},
        {"_ps -1", [](TShowEntry& e) { e.PositionText = "-1"; }, false, 0, 0},
        {"_sz negative", [](TShowEntry& e) { e.SizeText = "-7"; }, false, 0, 0},
        {"_ps past the 64-bit range once moved", [](TShowEntry& e) { e.PositionText = "9223372036854775807"; },
         false, 0, 0},
        {"_ps beyond 2^31", [](TShowEntry& e) { e.PositionText = "3000000000"; }, true, 3000000000 + 4096,
         PackEnciphered},
        {"_pm 7 reads as stored", [](TShowEntry& e) { e.PackMethodText = "7"; }, true, -1, PackStored},
        {"_pm 257 reads as stored", [](TShowEntry& e) { e.PackMethodText = "257"; }, true, -1, PackStored},
        {"_pm missing reads as stored", [](TShowEntry& e) { e.PackMethodText = "x"; }, true, -1, PackStored},
    };
    for (const TEntryCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<TShowEntry> entries = SampleEntries();
        // This entry is really enciphered, so a fall back to stored can be told from the true
        // method.
        c.Fault(entries[3]);
        // Moved, so that a correction applies to every position.
        auto unpack = Open(Moved(4096, 1), entries);
        ASSERT_TRUE(unpack->IsOpen());
        // Differs from every expected position, and from the -1 that marks the real one in the
        // table.
        int64_t position = -2;
        int64_t size = -2;
        uint8_t method = 0xFF;
        EXPECT_EQ(unpack->FindEntry(entries[3].Name, position, method, size), c.Found);
        if (c.Found) {
            EXPECT_EQ(position, c.Position == -1 ? Layout.Entries[3].Position : c.Position);
            EXPECT_EQ(method, c.Method);
        }
    }
}

TEST_F(ShowFile, ClosedReaderFindsAndOpensNothing)
{
    auto unpack = Open(Options(), SampleEntries());
    ASSERT_TRUE(unpack->IsOpen());
    unpack->Close();
    // Closing a second time must do no harm, because an owner may close the reader before
    // destroying it.
    unpack->Close();
    EXPECT_FALSE(unpack->IsOpen());
    int64_t position = 0;
    int64_t size = 0;
    uint8_t method = 0;
    EXPECT_FALSE(unpack->FindEntry(u"Project.yal", position, method, size));
    EXPECT_EQ(unpack->OpenFileCopy(), nullptr);
}

// ---- stored windows -----------------------------------------------------------------------------

TEST_F(ShowFile, WindowPastTheEndRaisesAndFreesTheFileCopy)
{
    std::vector<TShowEntry> entries = SampleEntries();
    // 5000 + 1048576 = 1053576 bytes, far more than the file has from there on. The lookup checks
    // the number, not the file's size, so the entry is still found and the error comes from
    // opening or reading the part.
    entries[1].SizeText = std::to_string(entries[1].Bytes.size() + (1 << 20));
    auto unpack = Open(Options(), entries);
    ASSERT_TRUE(unpack->IsOpen());
    EXPECT_EQ(Raised([&] { ReadStored(*unpack, u"a[1].jpg"); }), "EStreamError: Insufficient Source Size");
    // A negative window never reaches the file.
    for (auto [start, size] : {std::pair<int64_t, int64_t>{-1, 10}, {10, -1}, {INT64_MAX, 2}})
        EXPECT_EQ(Raised([&] { OpenContainerPart(unpack->OpenFileCopy(), PackDeflated, true, start, size, "k"); }),
                  "EStreamError: Insufficient Source Size");
}

TEST(ContainerPart, OpensWindowsBeyond4GiBWithEveryPackMethod)
{
    const std::string plain = NoiseBytes(20000, 9) + CountingBytes(30000);
    // 5 GiB + 77 = 5368709197. Cut to 32 bits it would be 1073741901, where the packed bytes are
    // not.
    const int64_t start = (5ll << 30) + 77;
    for (uint8_t method : {PackStored, PackDeflated, PackEnciphered}) {
        SCOPED_TRACE(method);
        const std::string packed = PackShowEntry(plain, method);
        // The stream goes on for 5 bytes after the packed ones, so a part that read past its
        // window would not be saved by the end of the file.
        auto* file = New<TSparseStream>(start + static_cast<int64_t>(packed.size()) + 5, start, packed);
        TStream* part = OpenContainerPart(file, method, true, start, static_cast<int64_t>(packed.size()),
                                          ContainerCipherKey);
        EXPECT_EQ(ReadAll(*part), plain);
        Free(part);
    }
}

// A read-only stream of a deflate block that repeats: after a first piece,
// the same block again and again, each one inflating to the same run of
// zeros.
class TRepeatedDeflateStream : public TStream {
public:
    // The size is worked out from the members, because the parameters have already been moved from
    // by then. The members must therefore stay declared in this order, strings before size.
    // Repeats are counted, not stored, so a very long stream costs two short strings.
    TRepeatedDeflateStream(std::string first, std::string block, int64_t count)
        : FFirst(std::move(first)), FBlock(std::move(block)),
          FSize(static_cast<int64_t>(FFirst.size()) + count * static_cast<int64_t>(FBlock.size()))
    {
    }
    int64_t GetPosition() override { return FPosition; }
    void SetPosition(int64_t position) override { FPosition = position; }
    int64_t GetSize() override { return FSize; }
    int32_t Read(std::span<uint8_t> buffer, int32_t count, int32_t offset) override
    {
        // The smaller of what was asked for and what is left. At or behind the end the difference
        // is 0 or negative and the read gives 0 bytes.
        int32_t n = static_cast<int32_t>(std::clamp<int64_t>(FSize - FPosition, 0, count));
        const int64_t first = static_cast<int64_t>(FFirst.size());
        const int64_t block = static_cast<int64_t>(FBlock.size());
        // With a first piece of 10 bytes and a block of 4, position 15 gives byte (15 - 10) % 4 =
        // 1 of the block.
        for (int32_t i = 0; i < n; ++i, ++FPosition)
            buffer[static_cast<size_t>(offset + i)] = static_cast<uint8_t>(
                FPosition < first ? FFirst[static_cast<size_t>(FPosition)]
                                  : FBlock[static_cast<size_t>((FPosition - first) % block)]);
        return n;
    }

private:
    std::string FFirst;
    std::string FBlock;
    int64_t FSize;
    int64_t FPosition = 0;
};

TEST(ContainerPart, InflatingStopsAtTheBoundWithAClearError)
{
    // Two flushed pieces of 1 MiB of zeros each: from the second on, every
    // piece deflates to the same bytes.
    const std::string zeros(1 << 20, '\0');
    z_stream zs{};
    // Negative window bits make raw deflate data with no zlib header or checksum, so pieces can be
    // joined freely.
    deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string pieces[2];
    for (std::string& piece : pieces) {
        piece.resize(zeros.size());
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        zs.avail_in = static_cast<uInt>(zeros.size());
        zs.next_out = reinterpret_cast<Bytef*>(piece.data());
        zs.avail_out = static_cast<uInt>(piece.size());
        // The sync flush writes out everything taken in so far and ends on a byte boundary.
        // Without it a piece could stop in the middle of a byte and could not be repeated.
        deflate(&zs, Z_SYNC_FLUSH);
        piece.resize(piece.size() - zs.avail_out);
    }
    deflateEnd(&zs);
    // Enough pieces to inflate past what a memory stream can hold.
    const int64_t count = MaxMemoryStreamSize / zeros.size() + 8;
    auto* data = New<TRepeatedDeflateStream>(pieces[0], pieces[1], count);
    // Read before the call below, which takes the stream over.
    const int64_t size = data->GetSize();
    // Makes sure that a part of this packed size is held to the memory stream's own maximum, the
    // number the message must name.
    EXPECT_EQ(ContainerInflateLimit(size), MaxMemoryStreamSize);
    EXPECT_EQ(Raised([&] { OpenContainerPart(data, PackDeflated, true, 0, size, ContainerCipherKey); }),
              "EZDecompressionError: " + std::string(InflateLimitText) + std::to_string(MaxMemoryStreamSize) +
                  " bytes");
}

// Deflate pieces of 1 MiB of zeros each, flushed to a byte boundary: the
// first, and the one every later piece deflates to.
std::array<std::string, 2> ZeroPieces()
{
    const std::string zeros(1 << 20, '\0');
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::array<std::string, 2> pieces;
    // Both pieces go through one deflate state, so the second can refer back to the zeros of the
    // first. Two separate states would give the first piece twice, and not the one that repeats.
    for (std::string& piece : pieces) {
        piece.resize(zeros.size());
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        zs.avail_in = static_cast<uInt>(zeros.size());
        zs.next_out = reinterpret_cast<Bytef*>(piece.data());
        zs.avail_out = static_cast<uInt>(piece.size());
        deflate(&zs, Z_SYNC_FLUSH);
        piece.resize(piece.size() - zs.avail_out);
    }
    deflateEnd(&zs);
    return pieces;
}

// An empty final block (fixed codes): the end of a deflate stream after a
// flush.
const std::string FinalDeflateBlock("\x03\x00", 2);

TEST(ContainerPart, InflatingHoldsThePartOnceWhileItGrows)
{
    const auto pieces = ZeroPieces();
    constexpr int64_t MiB = 1 << 20;
    {
        // 8 MiB: held once, with at most 1 MiB beside it.
        std::string packed = pieces[0];
        // One first piece and seven repeats inflate to 8 MiB.
        for (int i = 1; i < 8; ++i)
            packed += pieces[1];
        // A sync flush leaves the stream open, so it needs a last block to count as complete.
        packed += FinalDeflateBlock;
        const int64_t size = int64_t(packed.size());
        TCountHeap heap;
        TOwned<TStream> part(OpenContainerPart(New<TStringStream>(packed), PackDeflated, true, 0, size,
                                               ContainerCipherKey));
        EXPECT_EQ(part->GetSize(), 8 * MiB);
        // Growing by copying into a buffer of twice the size would hold 4 + 8 = 12 MiB at once and
        // fail this limit of 9.
        EXPECT_LE(heap.Peak(), 8 * MiB + MiB);
        // Comes after the peak was checked, because it makes a second copy of the whole content.
        std::string all = ReadAll(*part);
        EXPECT_EQ(all, std::string(size_t(8 * MiB), '\0'));
    }
    {
        // About 1 MiB packed that inflates past the bound: refused with no
        // more than the bound plus 1 MiB in use (in fact about the scratch).
        const int64_t count = MiB / int64_t(pieces[1].size()) + 8;
        // The count is chosen by packed size this time: enough blocks for 1 MiB, and 8 more for
        // the remainder of the division.
        auto* data = New<TRepeatedDeflateStream>(pieces[0], pieces[1], count);
        const int64_t size = data->GetSize();
        ASSERT_GE(size, MiB);
        ASSERT_EQ(ContainerInflateLimit(size), MaxMemoryStreamSize);
        TCountHeap heap;
        EXPECT_NE(Raised([&] { OpenContainerPart(data, PackDeflated, true, 0, size, ContainerCipherKey); }), "");
        EXPECT_LE(heap.Peak(), int64_t(MaxMemoryStreamSize) + MiB);
        // Far below the bound, so the refusal has to come without the inflated bytes piling up in
        // memory first.
        EXPECT_LE(heap.Peak(), 2 * MiB);
    }
}

TEST_F(ShowFile, AnIndexThatInflatesPastTheBoundIsRefusedWithoutGrowingTwice)
{
    const auto pieces = ZeroPieces();
    constexpr int64_t MiB = 1 << 20;
    // Stands where the index belongs but holds nothing except packed zeros. It does not need to be
    // a readable index, since inflating it has to fail first.
    std::string index = pieces[0];
    while (int64_t(index.size()) < MiB)
        index += pieces[1];
    std::string file = Program() + index;
    // The index starts right behind the program, so its offset is the program's length.
    const int64_t offset = int64_t(Program().size());
    // A trailer of form 1: the offset, lowest byte first, then the mark, with no length after it.
    // An offset of 3002, hex 0BBA, is written as BA 0B and six zeros.
    for (int i = 0; i < 8; ++i)
        file += char((offset >> (8 * i)) & 0xFF);
    file += ContainerMark;
    WriteWholeFile(Path, file);
    TCountHeap heap;
    // The index is inflated in the constructor, so the refusal appears there as an exception.
    EXPECT_NE(Raised([&] { Free(New<TYalUnpack>(Path)); }), "");
    EXPECT_LE(heap.Peak(), int64_t(MaxMemoryStreamSize) + MiB);
    EXPECT_LE(heap.Peak(), 2 * MiB + 256 * 1024);
}

// ---- what opening reads -----------------------------------------------------------------------

// A file gate that passes every call on and records where each read began
// and how much it gave.
class TCountingFileAPI : public TFileAPI {
public:
    // Keeps a reference, so the inner gate must outlive this one.
    explicit TCountingFileAPI(TFileAPI& inner) : FInner(inner) {}

    struct TRead {
        int64_t Position;
        int64_t Count;
    };
    std::vector<TRead> Reads;

    THandle CreateFile(const std::u16string& name, uint32_t access, uint32_t share, void* security,
                       uint32_t creation, uint32_t flags, THandle templateFile) override
    {
        return FInner.CreateFile(name, access, share, security, creation, flags, templateFile);
    }
    int64_t GetFileSize(THandle file) override { return FInner.GetFileSize(file); }
    bool CloseHandle(THandle handle) override { return FInner.CloseHandle(handle); }
    int64_t FileSeek(THandle file, int32_t origin, int64_t distance) override
    {
        return FInner.FileSeek(file, origin, distance);
    }
    bool ReadFile(THandle file, void* buffer, uint32_t count, uint32_t& read, void* overlapped) override
    {
        // Asked before the read, because reading moves the position on. A seek by 0 from the
        // current place changes nothing, and going to the inner gate leaves the record untouched.
        const int64_t position = FInner.FileSeek(file, FILE_CURRENT_ORIGIN, 0);
        const bool done = FInner.ReadFile(file, buffer, count, read, overlapped);
        // A failed read is recorded with 0 bytes, whatever it left in the count.
        Reads.push_back({position, done ? read : 0});
        return done;
    }

private:
    TFileAPI& FInner;
};

TEST_F(ShowFile, OpeningReadsTheTrailerAndTheIndexOnly)
{
    // Written directly instead of through Open, because the reader must be made under the counting
    // gate and the builder's own file access should stay out of the record.
    WriteShowFile(Path, Options(), SampleEntries(), &Layout);
    // Takes the gate in use before the override below; taken afterwards, it would be the counting
    // gate itself.
    TCountingFileAPI counting(*FileAPI);
    {
        // Declared before the reader, so the reader closes its file while the counting gate is
        // still in place. The former gate is back before the record is examined.
        TFileAPIOverride gate(counting);
        auto unpack = MakeOwned<TYalUnpack>(Path);
        ASSERT_TRUE(unpack->IsOpen());
    }
    int64_t total = 0;
    for (const auto& read : counting.Reads) {
        total += read.Count;
        // Nothing before the index: no stored file's byte.
        EXPECT_GE(read.Position, Layout.IndexPosition);
    }
    // The index once, plus room to read the trailer and the length twice, but not enough for the
    // index a second time.
    EXPECT_LE(total, Layout.IndexSize + 2 * (ContainerTrailerSize + ContainerLengthSize));
}

}  // namespace
