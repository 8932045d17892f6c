/*
 * Checks TFileStream first on real files in a test folder and then over a file layer that fails on
 * request. The disk tests follow size, position and content through writing, resizing, saving and
 * copying, and read the file back to compare it. The others check that a file error turns into the
 * stream exception of the operation at hand. StreamCalls lists operations with their exception
 * classes and serves both halves.
 */
#include "KivLib/zuFileStream.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "KivLib/zuFileUtils.h"
#include "support/FileTestSupport.h"
#include "support/StreamTestSupport.h"

namespace {

// The default disposition creates a missing file and keeps the content of an existing one. The
// share mode lets others read the file but not write to it while the stream is open.
TOwned<TFileStream> OpenStream(const std::u16string& name, uint32_t creation = OPEN_ALWAYS_DISPOSITION)
{
    return MakeOwned<TFileStream>(name, GENERIC_READ_ACCESS | GENERIC_WRITE_ACCESS, FILE_SHARE_READ_MODE, creation);
}

// ---- on disk -----------------------------------------------------------------------------------------

TEST(FileStream, WrittenBytesReadBackAndTheEndGivesZero)
{
    TTestFolder folder;
    auto s = OpenStream(folder / u"data.bin");
    const std::string bytes = CountingBytes(100000);
    s->WriteAnsiString(bytes);
    EXPECT_EQ(s->GetSize(), 100000);
    EXPECT_EQ(s->GetPosition(), 100000);

    // Writing left the position at the end, so it has to go back before the bytes can be read.
    s->SetPosition(0);
    EXPECT_EQ(ReadAll(*s), bytes);
    uint8_t buffer[16];
    EXPECT_EQ(s->Read(buffer, 16, 0), 0);
    // A plain Read at the end returns 0, but ReadInteger needs all its bytes and raises. No system
    // call failed, so the exception has its default text.
    EXPECT_EQ(Raised([&] { s->ReadInteger(); }), "EStreamReadError: Tarvel Exception: \"EStreamReadError\"");
}

TEST(FileStream, PositionBeyondTheEndIsAllowedAndAWriteThereExtendsTheFile)
{
    TTestFolder folder;
    auto s = OpenStream(folder / u"gap.bin");
    // Moving the position does not change the size; the write does. The ten bytes skipped are
    // filled with zeros, and the one written makes 11.
    s->SetPosition(10);
    EXPECT_EQ(s->GetSize(), 0);
    s->WriteByte(0x7F);
    EXPECT_EQ(s->GetSize(), 11);
    s.reset();
    EXPECT_EQ(ReadWholeFile(folder / u"gap.bin"), std::string(10, '\0') + "\x7F");
}

TEST(FileStream, SizeChangesKeepThePosition)
{
    TTestFolder folder;
    auto s = OpenStream(folder / u"size.bin");
    s->WriteAnsiString(CountingBytes(100));
    s->SetPosition(50);

    // The position stays at 50 although the file now ends at 20.
    s->SetSize(20);
    EXPECT_EQ(s->GetSize(), 20);
    EXPECT_EQ(s->GetPosition(), 50);
    s->SetSize(200);
    EXPECT_EQ(s->GetSize(), 200);
    EXPECT_EQ(s->GetPosition(), 50);
    s->SetPosition(0);
    // The bytes from 20 to 99 were lost when the file shrank and do not return when it grows: 20
    // old bytes and 180 zeros make up the 200.
    EXPECT_EQ(ReadAll(*s), CountingBytes(20) + std::string(180, '\0'));

    // Unlike SetSize, Clear also takes the position back to 0.
    s->Clear();
    EXPECT_EQ(s->GetSize(), 0);
    EXPECT_EQ(s->GetPosition(), 0);
}

TEST(FileStream, SaveStreamToFileWritesTheWholeStreamAndKeepsItsPosition)
{
    TTestFolder folder;
    const std::u16string name = folder / u"saved.bin";
    // The old content is longer than the new, so any rest of it would show up in the comparison.
    WriteWholeFile(name, std::string(5000, 'x'));
    auto source = ProbeWith(CountingBytes(1000));
    // A position in the middle shows that saving starts from the beginning of the source and
    // afterwards returns to 400.
    source->SetPosition(400);

    SaveStreamToFile(*source, name);
    EXPECT_EQ(ReadWholeFile(name), CountingBytes(1000));
    EXPECT_EQ(source->GetPosition(), 400);

    EXPECT_THROW(SaveStreamToFile(*source, folder / u"missing\\saved.bin"), EFileOpenError);
}

TEST(FileStream, CopyFromChoosesItsBufferByTheAmount)
{
    TTestFolder folder;
    const int32_t MiB = 1048576;
    // Reads holds the sizes asked of the source, not those it gave. With a buffer of 32768, 100000
    // bytes take three full reads, one that gets 1696 and one that gets nothing. Three MiB fit one
    // buffer of that size, while ten are read through 8 MiB: 8, then 2, then nothing. A count of
    // 5000 is met by the first read, so no read for the end follows.
    struct TCase {
        const char* Name;
        int32_t Size;
        bool UnknownSize;
        int64_t Count;
        std::vector<int32_t> Reads;
    } cases[] = {
        {"small", 100000, false, CopyEverything, {32768, 32768, 32768, 32768, 32768}},
        {"count below the size", 100000, false, 5000, {5000}},
        {"one MiB", MiB, false, CopyEverything, std::vector<int32_t>(33, 32768)},
        {"three MiB", 3 * MiB, false, CopyEverything, {3 * MiB, 3 * MiB}},
        {"ten MiB", 10 * MiB, false, CopyEverything, {8 * MiB, 8 * MiB, 8 * MiB}},
        {"unknown size", 2 * MiB, true, CopyEverything, {1048577, 1048577, 1048577}},
    };
    // Every read asks for a whole buffer or what the count leaves; the last
    // one finds the end.
    for (const auto& c : cases) {
        const std::string bytes = NoiseBytes(static_cast<size_t>(c.Size));
        auto source = ProbeWith(bytes);
        source->UnknownSize = c.UnknownSize;
        // The cases share one file name, so the file must be emptied or a shorter copy would keep
        // the tail of a longer one.
        auto s = OpenStream(folder / u"copy.bin", CREATE_ALWAYS_DISPOSITION);
        const int64_t expected = std::min<int64_t>(c.Count, c.Size);
        EXPECT_EQ(s->CopyFrom(*source, c.Count), expected) << c.Name;
        EXPECT_EQ(source->Reads, c.Reads) << c.Name;
        EXPECT_EQ(s->GetSize(), expected) << c.Name;
        // The stream gives up its file before the content is read back.
        s.reset();
        EXPECT_EQ(ReadWholeFile(folder / u"copy.bin"), bytes.substr(0, static_cast<size_t>(expected))) << c.Name;
    }
}

// The stream operations with the stream exception each raises.
struct TStreamCall {
    std::function<void(TFileStream&)> Call;
    std::string Class;
};

// Clear is missing here because it does not raise on a stream without a file; the test over the
// failing gate adds it.
std::vector<TStreamCall> StreamCalls()
{
    // Static, because the lambdas use it after this function has returned.
    static uint8_t buffer[4];
    return {
        {[](TFileStream& s) { s.GetPosition(); }, "EStreamError"},
        {[](TFileStream& s) { s.SetPosition(3); }, "EStreamSeekError"},
        {[](TFileStream& s) { s.GetSize(); }, "EStreamError"},
        {[](TFileStream& s) { s.SetSize(3); }, "EStreamError"},
        {[](TFileStream& s) { s.Read(buffer, 4, 0); }, "EStreamReadError"},
        {[](TFileStream& s) { s.Write(buffer, 4, 0); }, "EStreamWriteError"},
    };
}

TEST(FileStream, WithoutAFileTheOperationsRaiseTheSystemsReason)
{
    auto s = MakeOwned<TFileStream>();
    EXPECT_EQ(s->Handle(), INVALID_FILE_HANDLE);
    for (const auto& c : StreamCalls()) {
        const std::string raised = Raised([&] { c.Call(*s); });
        EXPECT_TRUE(raised.starts_with(c.Class + ": ")) << raised;
        // The system's text of the bad handle, not the default text.
        EXPECT_EQ(raised.find("Tarvel Exception"), std::string::npos) << raised;
        // The 2 is the length of the colon and blank, so this asks for a text that is not empty.
        EXPECT_GT(raised.size(), c.Class.size() + 2) << raised;
    }
    auto source = ProbeWith("abc");
    // Without a file nothing is copied, and the source is not even read, so its position is not
    // lost.
    EXPECT_EQ(s->CopyFrom(*source, 3), 0);
    EXPECT_TRUE(source->Reads.empty());
    EXPECT_NO_THROW(s->Clear());
}

TEST(FileStream, AFailedOpenLeavesTheStreamWithoutAFile)
{
    TTestFolder folder;
    WriteWholeFile(folder / u"a.bin", "a");
    auto s = MakeOwned<TFileStream>(folder / u"a.bin", GENERIC_READ_ACCESS, 0, OPEN_EXISTING_DISPOSITION);
    EXPECT_EQ(s->FileName(), folder / u"a.bin");

    // Opening closes the file held so far before it tries the new one, so a failure leaves neither
    // the old file nor the new name.
    EXPECT_THROW(s->Open(folder / u"missing.bin", GENERIC_READ_ACCESS, 0, OPEN_EXISTING_DISPOSITION),
                 EFileOpenError);
    EXPECT_EQ(s->Handle(), INVALID_FILE_HANDLE);
    EXPECT_EQ(s->FileName(), u"");
    // The first file was closed on the way: nobody holds it any more.
    EXPECT_NO_THROW(FileClose(FileOpen(folder / u"a.bin", GENERIC_READ_ACCESS, 0, OPEN_EXISTING_DISPOSITION)));
}

// ---- over a failing gate -------------------------------------------------------------------------------

TEST(FileStream, FileErrorsBecomeStreamErrorsWithTheirText)
{
    TFailingFileAPI gate;
    // Nothing fails yet, so that the stream can be opened.
    gate.Failing = 0;
    gate.Error = 112;
    TFileAPIOverride use(gate);
    auto s = MakeOwned<TFileStream>(u"C:\\f", GENERIC_READ_ACCESS, 0, OPEN_EXISTING_DISPOSITION);
    std::vector<TStreamCall> calls = StreamCalls();
    calls.push_back({[](TFileStream& s) { s.Clear(); }, "EStreamError"});
    for (bool raise : {false, true}) {
        // A file error gives its text; any other exception the default one.
        gate.Raise = raise;
        // Closing is left out, so the failures stay with the operations in the list.
        gate.Failing = TFailingFileAPI::foAll & ~TFailingFileAPI::foClose;
        for (const auto& c : calls)
            EXPECT_EQ(Raised([&] { c.Call(*s); }),
                      c.Class + ": " + (raise ? "Tarvel Exception: \"" + c.Class + "\"" : SysErrorMessage(112)));
    }
    // Locals end in reverse order, so the stream goes while the override is still in place; the
    // gate has to work again by then.
    gate.Raise = false;
    gate.Failing = 0;
}

TEST(FileStream, AFailedCloseRaisesAndForgetsTheHandle)
{
    TFailingFileAPI gate;
    gate.Failing = TFailingFileAPI::foClose;
    TFileAPIOverride use(gate);
    auto s = MakeOwned<TFileStream>(u"C:\\f", GENERIC_READ_ACCESS, 0, OPEN_EXISTING_DISPOSITION);
    EXPECT_THROW(s->Close(), EFileAccessError);
    // The handle is dropped although closing failed, so destroying the stream does not try the
    // same close again and raise.
    EXPECT_EQ(s->Handle(), INVALID_FILE_HANDLE);
    EXPECT_NO_THROW(s.reset());
}

TEST(FileStream, CopyFromRaisesWhenTheFileTakesLessThanItWasGiven)
{
    TFailingFileAPI gate;
    gate.Failing = 0;
    // The file takes at most ten bytes of a write. A short write counts as an error instead of
    // being continued with the remaining 90.
    gate.WriteLimit = 10;
    TFileAPIOverride use(gate);
    auto s = MakeOwned<TFileStream>(u"C:\\f", GENERIC_WRITE_ACCESS, 0, CREATE_ALWAYS_DISPOSITION);
    auto source = ProbeWith(CountingBytes(100));
    EXPECT_THROW(s->CopyFrom(*source, 100), EStreamWriteError);
}

}  // namespace
