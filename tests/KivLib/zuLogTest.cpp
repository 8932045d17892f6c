/*
 * Checks the log classes by comparing whole lines and whole file contents, which works because
 * clock, thread id and local time are replaced by fixed values. Most tests run on a fixture that
 * installs those values through a gate and moves the log's start time to match. A capturing log
 * shows the finished lines, while stream, memory and file logs are judged by the bytes they leave
 * behind. The LogThreads tests do without the fixture and let real worker threads write. Tests
 * that install a global log leave a plain one behind, since SetLog takes ownership of what it is
 * given and frees what it replaces.
 */
#include "KivLib/zuLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "KivLib/kivUTF8.h"
#include "KivLib/kivYalThreads.h"
#include "KivLib/zuFileStream.h"
#include "KivLib/zuFileUtils.h"
#include "KivLib/zuTimeUtils.h"
#include "support/FileTestSupport.h"
#include "support/StreamTestSupport.h"
#include "support/ThreadTestSupport.h"

namespace {

// ---- a fixed clock, thread id and local time -------------------------------------------

std::atomic<uint32_t> ClockTicks{0};
std::atomic<uint32_t> ThreadIdValue{0};
// Not atomic, unlike the two values above, so it has to be set before another thread can ask for
// the local time.
TSystemTime LocalTimeValue;

uint32_t FixedClock()
{
    return ClockTicks.load();
}
uint32_t FixedThreadId()
{
    return ThreadIdValue.load();
}
void FixedLocalTime(TSystemTime& time)
{
    time = LocalTimeValue;
}

// Appears in timed lines as [1234]. A test that moves ClockTicks by 1000 afterwards gets 2234.
constexpr uint32_t Elapsed = 1234;
const TSystemTime StartTime{2024, 3, 2, 5, 7, 8, 9, 45};
const TSystemTime StopTime{2025, 11, 0, 30, 23, 59, 1, 7};

// Puts the fixed clock, thread id 0x2A and local time in place, with the log
// started 1234 ms ago at StartTime; puts everything back afterwards.
class LogTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Both globals belong to the log unit and outlive the test, so they are saved before
        // anything is changed.
        FSavedStartTime = LogStartTime;
        FSavedStartMsec = LogStartMsec;
        ClockTicks = 7000000;
        ThreadIdValue = 0x2A;
        LocalTimeValue = StopTime;
        FGate.Gate().MultimediaTime = FixedClock;
        FGate.Gate().CurrentThreadId = FixedThreadId;
        FGate.Gate().ReadLocalTime = FixedLocalTime;
        FGate.Apply();
        // Has to come after Apply, because GetMsecSinceStart reads the clock through the gate;
        // earlier, the start would be measured on the real clock and the elapsed time would not be
        // 1234. The subtraction is unsigned, so it also holds if the current value is below 1234.
        LogStartMsec = GetMsecSinceStart() - Elapsed;
        LogStartTime = StartTime;
    }
    // Puts back just the two globals. The gate functions are left to FGate, a member that is
    // destroyed after TearDown has run.
    void TearDown() override
    {
        LogStartTime = FSavedStartTime;
        LogStartMsec = FSavedStartMsec;
    }

private:
    TGateOverride FGate;
    TSystemTime FSavedStartTime;
    uint32_t FSavedStartMsec = 0;
};

// A log that keeps the lines it receives.
class TCaptureLog : public TLog {
public:
    void WriteText(const std::u16string& line) override
    {
        // FailAt counts lines from 1: with 3, two lines are stored and the third call throws
        // before storing. As the failed line is not added, the count stands still and later calls
        // throw as well, until FailAt is changed. Zero switches this off.
        if (FailAt && Lines.size() + 1 == FailAt)
            throw EStreamWriteError();
        Lines.push_back(line);
    }
    std::vector<std::u16string> Lines;
    size_t FailAt = 0;
};

// A log that notes when it is freed.
class TNotingLog : public TLog {
public:
    explicit TNotingLog(bool* disposed) : FDisposed(disposed) {}
    void Dispose() override
    {
        *FDisposed = true;
        TLog::Dispose();
    }

private:
    // Points to a variable of the test, which can still be read once the log itself is gone. It
    // must outlive the log.
    bool* FDisposed;
};

// A memory stream that notes when it is freed.
class TNotingStream : public TMemoryStream {
public:
    explicit TNotingStream(bool* disposed) : FDisposed(disposed) {}
    void Dispose() override
    {
        *FDisposed = true;
        TMemoryStream::Dispose();
    }

private:
    bool* FDisposed;
};

// Reads the stream from its start and then restores the position, so a log that is still attached
// goes on writing where it was. An empty stream gives an empty string.
std::string Contents(TStream& stream)
{
    const int64_t saved = stream.GetPosition();
    std::string bytes(static_cast<size_t>(stream.GetSize()), '\0');
    stream.SetPosition(0);
    stream.ReadBuf({reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()}, static_cast<int32_t>(bytes.size()));
    stream.SetPosition(saved);
    return bytes;
}

std::string Utf8(const std::u16string& text)
{
    return WideToUtf8(text);
}

const std::string Bom = "\xEF\xBB\xBF";

// The file gate in use with the program's path replaced and every CreateFile
// noted.
class TProgramFileAPI : public TFileAPI {
public:
    // Keeps the gate that was current at construction. Looking up FileAPI at each call instead
    // would find this very object once it is in use, and the calls would recurse without end.
    explicit TProgramFileAPI(std::u16string programPath) : FInner(FileAPI), FProgramPath(std::move(programPath)) {}

    std::u16string GetModuleFileName(void* module) override
    {
        // A null module stands for the running program, and only its path is replaced; other
        // modules still get their real one.
        return module ? FInner->GetModuleFileName(module) : FProgramPath;
    }
    THandle CreateFile(const std::u16string& name, uint32_t access, uint32_t share, void* security,
                       uint32_t creation, uint32_t flags, THandle templateFile) override
    {
        // Noted before the call is passed on, so an attempt that fails to open is in the list too.
        Opened.push_back({name, access, share, creation});
        return FInner->CreateFile(name, access, share, security, creation, flags, templateFile);
    }
    int64_t GetFileSize(THandle file) override { return FInner->GetFileSize(file); }
    bool CloseHandle(THandle handle) override { return FInner->CloseHandle(handle); }
    int64_t FileSeek(THandle file, int32_t origin, int64_t distance) override
    {
        return FInner->FileSeek(file, origin, distance);
    }
    bool SetEndOfFile(THandle file) override { return FInner->SetEndOfFile(file); }
    bool ReadFile(THandle file, void* buffer, uint32_t count, uint32_t& read, void* overlapped) override
    {
        return FInner->ReadFile(file, buffer, count, read, overlapped);
    }
    bool WriteFile(THandle file, const void* buffer, uint32_t count, uint32_t& written, void* overlapped) override
    {
        return FInner->WriteFile(file, buffer, count, written, overlapped);
    }
    uint32_t GetFileAttributes(const std::u16string& path) override { return FInner->GetFileAttributes(path); }
    uint32_t SetErrorMode(uint32_t mode) override { return FInner->SetErrorMode(mode); }

    struct TOpen {
        std::u16string Name;
        uint32_t Access, Share, Creation;
    };
    std::vector<TOpen> Opened;

private:
    // Borrowed, not owned: the inner gate has to stay alive as long as this one.
    TFileAPI* FInner;
    std::u16string FProgramPath;
};

// ---- lines and typed writers ---------------------------------------------------------------

TEST_F(LogTest, ALineIsThePrefixTheThreadPartTheTimePartAndTheText)
{
    struct TCase {
        std::u16string Prefix;
        bool Thread, Time;
        uint32_t ThreadId;
        std::u16string Expected;
    };
    // The thread id is written in hexadecimal with at least four digits: 0x2A is padded to 002A,
    // while 0x1F00D keeps all five. With everything switched on the order is prefix, thread, time,
    // text.
    const TCase cases[] = {
        {u"", false, false, 0x2A, u"text"},
        {u"P> ", false, false, 0x2A, u"P> text"},
        {u"", false, true, 0x2A, u"[1234] text"},
        {u"", true, false, 0x2A, u"#002A text"},
        {u"", true, true, 0xBEEF, u"#BEEF [1234] text"},
        {u"P> ", true, true, 0x1F00D, u"P> #1F00D [1234] text"},
    };
    for (const auto& c : cases) {
        auto log = MakeOwned<TCaptureLog>();
        log->SetPrefix(c.Prefix);
        log->SetThreadFlag(c.Thread);
        log->SetTimeFlag(c.Time);
        // Set after the log was built, which shows that the id is taken when the line is written
        // and not when the log is created.
        ThreadIdValue = c.ThreadId;
        log->WriteLine(u"text");
        EXPECT_EQ(log->Lines, std::vector<std::u16string>{c.Expected}) << Narrow(c.Expected);
    }
}

TEST_F(LogTest, TypedWritersPutTheValueTextBetweenBeforeAndAfter)
{
    auto log = MakeOwned<TCaptureLog>();
    log->WriteInt(u"n=", -42, u";");
    // The smallest 64-bit value has no positive counterpart, so a conversion that negates first
    // and then prints digits would overflow here.
    log->WriteInt(u"", INT64_MIN, u"");
    log->WriteInt(u"", INT64_MAX, u"");
    log->WriteFloat(u"f=", 0.5, u"");
    log->WriteFloat(u"", 3, u"");
    log->WriteFloat(u"", 0.1, u"");
    log->WriteFloat(u"", -2.25, u" s");
    // The brackets come from the before and after texts, not from the writer: WriteInts below gets
    // empty ones and yields a bare list. Whole numbers such as 3 are written without a decimal
    // point, and an empty list leaves just the two outer texts.
    log->WriteFloats(u"[", {0.5, 3, -1.125}, u"]");
    log->WriteFloats(u"[", {}, u"]");
    log->WriteBool(u"", true, u"");
    log->WriteBool(u"ok: ", false, u".");
    log->WriteInts(u"", {1, -2, 300000000000}, u"");
    log->WritePoint(u"at ", TPoint{-7, 12}, u" px");
    const std::vector<std::u16string> expected = {
        u"n=-42;", u"-9223372036854775808", u"9223372036854775807", u"f=0.5", u"3", u"0.1", u"-2.25 s",
        u"[0.5, 3, -1.125]", u"[]", u"True", u"ok: False.", u"1, -2, 300000000000", u"at -7, 12 px",
    };
    EXPECT_EQ(log->Lines, expected);
}

TEST_F(LogTest, TheTimerWritesTheMillisecondsSinceItsStartAcrossTheClockWrap)
{
    auto log = MakeOwned<TCaptureLog>();
    uint32_t start = 0;
    log->StartTimer(start);
    EXPECT_EQ(start, GetMsecSinceStart());
    ClockTicks += 250;
    log->WriteElapsed(u"took ", start, u" ms");
    // A start after the clock (it wrapped in between) still gives the
    // unsigned difference.
    log->WriteElapsed(u"", GetMsecSinceStart() + 10, u"");
    EXPECT_EQ(log->Lines, (std::vector<std::u16string>{u"took 250 ms", u"4294967286"}));
}

// ---- banners -------------------------------------------------------------------------------

TEST_F(LogTest, BannersAreExactWithoutThreadOrTimePartsAndTheFlagsComeBack)
{
    auto* stream = New<TMemoryStream>();
    auto log = MakeOwned<TStreamLog>();
    // The log now owns the stream, so the test uses its pointer only while the log lives.
    log->SetStream(stream, true);
    log->SetThreadFlag(true);
    log->SetTimeFlag(true);
    log->WriteStartBanner();
    log->WriteLine(u"between");
    // Moves the clock to 1234 + 1000 ms after the log's start, which the stop banner reports as
    // 2234 ms. The line before it was written earlier and still says 1234.
    ClockTicks += 1000;
    log->WriteStopBanner();
    const std::string equals(64, '='), dashes(64, '-');
    // Both flags are on, yet the banner lines carry neither part. The line between the banners has
    // both, so the start banner must already have restored them before returning.
    const std::string expected = Bom + "\r\n" + equals + "\r\n" + "Program : " + Utf8(ProgramPath) + "\r\n" +
                                 "started : 05.03.2024 07:08:09.045\r\n" + equals + "\r\n" +
                                 "#002A [1234] between\r\n" + "\r\n" + dashes + "\r\n" +
                                 "Program stoped : 30.11.2025 23:59:01.007 (work time : 2234 ms)\r\n" + dashes +
                                 "\r\n";
    EXPECT_EQ(Contents(*stream), expected);
    EXPECT_TRUE(log->ThreadFlag());
    EXPECT_TRUE(log->TimeFlag());
}

TEST_F(LogTest, ABannerThatFailsHalfwayStillRestoresTheFlags)
{
    auto log = MakeOwned<TCaptureLog>();
    log->SetThreadFlag(true);
    log->SetTimeFlag(true);
    // The start banner begins with an empty line and a rule, so the third line is the one naming
    // the program. The exception therefore strikes while the flags are switched off, and the log
    // must restore them on its way out.
    log->FailAt = 3;
    EXPECT_THROW(log->WriteStartBanner(), EStreamWriteError);
    EXPECT_EQ(log->Lines, (std::vector<std::u16string>{u"", std::u16string(64, u'=')}));
    EXPECT_TRUE(log->ThreadFlag());
    EXPECT_TRUE(log->TimeFlag());
    log->FailAt = 0;
    log->WriteLine(u"x");
    EXPECT_EQ(log->Lines.back(), u"#002A [1234] x");
}

TEST_F(LogTest, DateTimeTextsAreDayMonthYearAndHoursToMilliseconds)
{
    // A year below 1000 is filled up to four digits, and midnight is written in full with zeros.
    EXPECT_EQ(LogDateTimeText({987, 1, 0, 9, 0, 0, 0, 0}), u"09.01.0987 00:00:00.000");
    EXPECT_EQ(LogDateTimeText(StartTime), u"05.03.2024 07:08:09.045");
    // LogNowText goes through the gate's local time, which SetUp made StopTime, and the elapsed
    // time below is exact because the clock stands still.
    EXPECT_EQ(LogNowText(), u"30.11.2025 23:59:01.007");
    EXPECT_EQ(LogElapsedMs(), Elapsed);
}

// ---- stream logs ---------------------------------------------------------------------------

TEST_F(LogTest, AStreamLogWritesTheByteOrderMarkOnlyIntoAnEmptyStream)
{
    auto* fresh = New<TMemoryStream>();
    auto log = MakeOwned<TStreamLog>();
    log->SetStream(fresh, true);
    log->WriteLine(u"Gr\u00FC\u00DFe \u20AC");
    log->WriteLine(u"");
    log->WriteLine(u"second");
    // The literal is split before the letter e because a hexadecimal escape takes in all hex
    // digits that follow: "\x9Fe" would be one oversized character. The empty line still
    // contributes its line end.
    EXPECT_EQ(Contents(*fresh), Bom + "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\r\n\r\nsecond\r\n");

    // A stream that already holds bytes gets none, also after a change of
    // stream.
    auto held = MakeOwned<TMemoryStream>();
    held->WriteAnsiString("old\r\n");
    // Passing false leaves the new stream with the test. The earlier one was handed over with
    // true, so it is freed here and must not be read again.
    log->SetStream(held.get(), false);
    log->WriteLine(u"new");
    EXPECT_EQ(Contents(*held), "old\r\nnew\r\n");
    // A stream emptied while it was not the log's is seen as empty again.
    log->SetStream(nullptr, false);
    held->Clear();
    log->SetStream(held.get(), false);
    log->WriteLine(u"again");
    EXPECT_EQ(Contents(*held), Bom + "again\r\n");
}

TEST_F(LogTest, AStreamLogWithoutAStreamWritesNothing)
{
    auto log = MakeOwned<TStreamLog>();
    EXPECT_NO_THROW(log->WriteLine(u"lost"));
    EXPECT_EQ(log->Stream(), nullptr);
}

TEST_F(LogTest, SetStreamClosesTheOldStreamUnderTheOwnershipItHad)
{
    bool firstFreed = false, secondFreed = false;
    auto* first = New<TNotingStream>(&firstFreed);
    auto* second = New<TNotingStream>(&secondFreed);
    auto log = MakeOwned<TStreamLog>();
    log->SetStream(first, true);
    log->SetStream(first, false);  // the same stream: only the flag changes
    EXPECT_FALSE(firstFreed);
    EXPECT_FALSE(log->OwnsStream());
    log->SetStream(second, true);
    EXPECT_FALSE(firstFreed);  // not owned any more when it was closed
    EXPECT_EQ(log->Stream(), second);
    // Closing the second stream frees it, since it was given with ownership. The first comes back
    // unowned, so it survives the end of the log and the test has to free it.
    log->SetStream(first, false);
    EXPECT_TRUE(secondFreed);
    log.reset();
    EXPECT_FALSE(firstFreed);
    Free(first);
}

TEST(LogThreads, ExclusiveLogLinesOfSeveralThreadsNeverInterleave)
{
    constexpr int Threads = 4;
    constexpr int Lines = 500;
    auto* stream = New<TMemoryStream>();
    auto log = MakeOwned<TStreamLog>();
    log->SetStream(stream, true);
    std::vector<TFunctionThread*> threads;
    for (int t = 0; t < Threads; ++t)
        threads.push_back(New<TFunctionThread>([&log, t](TFunctionThread&) {
            // Each thread writes its own letter 60 times, so a line mixed from two threads shows
            // up as a wrong length or as differing letters.
            const std::u16string text(60, char16_t(u'a' + t));
            for (int i = 0; i < Lines; ++i)
                log->WriteLine(text);
        }));
    for (auto* thread : threads)
        ASSERT_TRUE(thread->Start());
    // The threads use the log by reference, and the stream is read without any lock afterwards, so
    // all of them have to be finished first.
    for (auto* thread : threads) {
        EXPECT_TRUE(thread->WaitFor(30000));
        Free(thread);
    }
    const std::string bytes = Contents(*stream);
    ASSERT_TRUE(bytes.starts_with(Bom));
    int counts[Threads] = {};
    size_t at = Bom.size();
    // Splits the bytes at the line ends and counts the lines by letter. When nothing is lost there
    // are 4 * 500 lines of 62 bytes after the 3-byte mark, 124003 bytes in all.
    while (at < bytes.size()) {
        const size_t end = bytes.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = bytes.substr(at, end - at);
        ASSERT_EQ(line.size(), 60u);
        ASSERT_EQ(line, std::string(60, line[0]));
        ++counts[line[0] - 'a'];
        at = end + 2;
    }
    for (int t = 0; t < Threads; ++t)
        EXPECT_EQ(counts[t], Lines);
}

// ---- memory logs ---------------------------------------------------------------------------

TEST_F(LogTest, AMemoryLogSavesItsLinesOnceWhenItClosesAndNothingWhenEmpty)
{
    TTestFolder folder;
    const std::u16string name = folder / u"mem.log";
    // A log that received no line leaves no file behind, not even one holding just the byte order
    // mark.
    Free(New<TMemLog>(true, name));
    EXPECT_FALSE(FileExists(name));

    auto* log = New<TMemLog>(true, name);
    log->WriteLine(u"one");
    log->WriteLine(u"two");
    EXPECT_FALSE(FileExists(name));
    log->CloseStream();
    EXPECT_EQ(ReadWholeFile(name), Bom + "one\r\ntwo\r\n");
    EXPECT_EQ(log->FileName(), u"");  // saved: the name is cleared
    // Changes the file between closing and freeing. If Free saved a second time, the log's lines
    // would come back and the comparison below would fail.
    WriteWholeFile(name, "replaced");
    Free(log);
    EXPECT_EQ(ReadWholeFile(name), "replaced");

    // Without saving no file is written.
    auto* unsaved = New<TMemLog>(false, folder / u"unsaved.log");
    unsaved->WriteLine(u"one");
    // With saving off the given name is dropped at once, so an empty FileName means that nothing
    // will be saved.
    EXPECT_EQ(unsaved->FileName(), u"");
    Free(unsaved);
    EXPECT_FALSE(FileExists(folder / u"unsaved.log"));
}

TEST_F(LogTest, AMemoryLogReportsAFailedSaveToTheDebuggerAndKeepsTheName)
{
    TTestFolder folder;
    const std::u16string name = folder / u"missing\\mem.log";
    TThreadReportCapture report;
    auto* log = New<TMemLog>(true, name);
    log->WriteLine(u"line");
    TFailingFileAPI gate;
    gate.OpenError = 5;
    {
        TFileAPIOverride use(gate);
        EXPECT_NO_THROW(log->CloseStream());
    }
    EXPECT_EQ(log->FileName(), name);
    EXPECT_EQ(log->Stream(), nullptr);
    // Read before the log is freed, so the single line expected here comes from CloseStream alone.
    const auto lines = report.DebugLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Narrow(lines[0]), "The log could not be saved to " + Narrow(name) + ": EFileOpenError: " + Narrow(name));
    Free(log);
    EXPECT_FALSE(FileExists(name));
}

TEST_F(LogTest, LogsWithoutAFileNameTakeTheProgramPathWithLogExtension)
{
    TTestFolder folder;
    // The name has two dots on purpose: just the last extension is exchanged, so the result is
    // Show.Player.log and not Show.log.
    TProgramFileAPI gate(folder / u"Show.Player.exe");
    TFileAPIOverride use(gate);
    EXPECT_EQ(DefaultLogFileName(), folder / u"Show.Player.log");
    auto mem = MakeOwned<TMemLog>(true);
    EXPECT_EQ(mem->FileName(), folder / u"Show.Player.log");

    auto* file = New<TFileLog>();
    // One open so far shows that the memory log, built before with the same name, has not touched
    // the file. It gets no line either, so it saves nothing when it is freed.
    ASSERT_EQ(gate.Opened.size(), 1u);
    EXPECT_EQ(gate.Opened[0].Name, folder / u"Show.Player.log");
    EXPECT_EQ(gate.Opened[0].Access, GENERIC_READ_ACCESS | GENERIC_WRITE_ACCESS);
    // Others may read the file while the log runs but not write to it, and by default an old file
    // is emptied rather than continued.
    EXPECT_EQ(gate.Opened[0].Share, FILE_SHARE_READ_MODE);
    EXPECT_EQ(gate.Opened[0].Creation, CREATE_ALWAYS_DISPOSITION);
    file->WriteLine(u"x");
    Free(file);
    EXPECT_EQ(ReadWholeFile(folder / u"Show.Player.log"), Bom + "x\r\n");
}

// ---- file logs -----------------------------------------------------------------------------

TEST_F(LogTest, AFileLogStartsANewFileOrAppendsToTheOldOne)
{
    TTestFolder folder;
    const std::u16string name = folder / u"file.log";
    struct TCase {
        const char* Old;  // nil: no file
        bool Append;
        std::string Expected;
    };
    // The mark depends on whether the file holds bytes, not on whether it exists: appending to an
    // empty file writes one, appending to a file that already starts with one adds no second.
    const TCase cases[] = {
        {nullptr, false, Bom + "a\r\nb\r\n"},
        {nullptr, true, Bom + "a\r\nb\r\n"},
        {"\xEF\xBB\xBFold\r\n", false, Bom + "a\r\nb\r\n"},
        {"\xEF\xBB\xBFold\r\n", true, Bom + "old\r\na\r\nb\r\n"},
        {"", true, Bom + "a\r\nb\r\n"},
    };
    for (const auto& c : cases) {
        FileAPI->DeleteFile(name);
        if (c.Old)
            WriteWholeFile(name, c.Old);
        auto* log = New<TFileLog>(name, c.Append);
        log->WriteLine(u"a");
        // Each line is in the file at once, for a reader that lets the log
        // write on.
        auto reader = MakeOwned<TFileStream>(name, GENERIC_READ_ACCESS, FILE_SHARE_READ_MODE | FILE_SHARE_WRITE_MODE,
                                             OPEN_EXISTING_DISPOSITION);
        // The three bytes cut off are "b\r\n", the line that is written only after this check.
        EXPECT_EQ(Contents(*reader), c.Expected.substr(0, c.Expected.size() - 3));
        reader.reset();
        log->WriteLine(u"b");
        Free(log);
        EXPECT_EQ(ReadWholeFile(name), c.Expected) << (c.Old ? c.Old : "(none)") << c.Append;
    }
}

TEST_F(LogTest, AFileLogWhoseFileCannotBeOpenedWritesNothingAndRaisesNothing)
{
    TTestFolder folder;
    const std::u16string name = folder / u"no such folder\\file.log";
    for (bool append : {false, true}) {
        TFileLog* log = nullptr;
        // The constructor has to succeed even though the file cannot be opened; the log is then
        // left without a stream and drops its lines. Both the creating and the appending way are
        // tried.
        ASSERT_NO_THROW(log = New<TFileLog>(name, append));
        EXPECT_EQ(log->Stream(), nullptr);
        EXPECT_NO_THROW(log->WriteLine(u"lost"));
        Free(log);
    }
    EXPECT_FALSE(FileExists(name));

    // A file that opens but cannot be positioned at its end counts as failed.
    TFailingFileAPI gate;
    gate.Failing = TFailingFileAPI::foSeek | TFailingFileAPI::foSize;
    TFileAPIOverride use(gate);
    auto log = MakeOwned<TFileLog>(name, true);
    EXPECT_EQ(log->Stream(), nullptr);
}

// ---- the global log ------------------------------------------------------------------------

TEST_F(LogTest, SetLogInstallsFreesTheReplacedLogAndIgnoresTheCurrentOne)
{
    // A worker left over from another test could write through the global log while it is
    // exchanged, which would blur what is checked here.
    ASSERT_EQ(LiveWorkerThreads(), 0);
    TLog* original = GetLog();
    ASSERT_NE(original, nullptr);
    bool freed = false;
    auto* noting = New<TNotingLog>(&freed);
    SetLog(noting);
    EXPECT_EQ(GetLog(), noting);
    SetLog(noting);
    EXPECT_FALSE(freed);
    SetLog(nullptr);
    EXPECT_TRUE(freed);
    TLog* plain = GetLog();
    ASSERT_NE(plain, nullptr);
    // The class name is compared instead of the pointer, because a new log may be given the
    // address of one that was just freed.
    EXPECT_EQ(plain->ClassName(), "TLog");
    SetLog(nullptr);  // nil always makes a new plain log
    EXPECT_NE(GetLog(), nullptr);
    EXPECT_EQ(GetLog()->ClassName(), "TLog");
}

TEST_F(LogTest, ReplacingAMemoryLogSavesIt)
{
    ASSERT_EQ(LiveWorkerThreads(), 0);
    TTestFolder folder;
    auto* log = New<TMemLog>(true, folder / u"replaced.log");
    SetLog(log);
    GetLog()->WriteStartBanner();
    GetLog()->WriteLine(u"line");
    SetLog(nullptr);
    // Nobody closed the memory log by hand: the file exists because SetLog freed it and the
    // freeing saves.
    const std::string saved = ReadWholeFile(folder / u"replaced.log");
    EXPECT_TRUE(saved.starts_with(Bom + "\r\n" + std::string(64, '=') + "\r\nProgram : "));
    EXPECT_TRUE(saved.ends_with("=\r\nline\r\n"));
}

class TFailingWorker : public TYalThread {
public:
    void Step() override { throw EOSError("step failed"); }
};

TEST(LogThreads, WorkerThreadErrorsReachTheLog)
{
    auto* capture = New<TCaptureLog>();
    // The global log owns the capture from here on, so its lines have to be compared before
    // SetLog(nullptr) frees it.
    SetLog(capture);
    TThreadReportCapture report;
    auto* worker = New<TFailingWorker>();
    ASSERT_TRUE(worker->Start());
    EXPECT_TRUE(worker->WaitFor(5000));
    Free(worker);
    EXPECT_EQ(capture->Lines,
              std::vector<std::u16string>{u"Thread \"TFailingWorker\" ended by exception EOSError: step failed"});
    SetLog(nullptr);
}

// A worker that writes lines through GetLog until it is freed.
class TLogWriter : public TThread {
public:
    void Execute() override
    {
        while (!Terminated()) {
            // Asks for the global log anew for every line, so an exchange takes effect with the
            // next line. Written is raised only after the line is out.
            GetLog()->WriteLine(std::u16string(40, u'w'));
            ++Written;
        }
    }
    // Waits until the worker has written more lines after the call than
    // before it: lines after a SetLog reach the new log.
    bool WritesOn(int64_t lines)
    {
        const int64_t from = Written;
        // The first line counted may have been begun before the call, so the comparison asks for
        // one more than given: WritesOn(10) waits for 11, of which at least 10 started after it.
        // WritesOn(0) waits for a single line.
        return WaitUntil([&] { return Written > from + lines; });
    }
    std::atomic<int64_t> Written{0};
};

// Turns the index into a letter, so 0 with the stem file gives filea.log and 19 with mem gives
// memt.log. The letters last up to index 25.
std::u16string Numbered(const char16_t* stem, int i)
{
    return stem + std::u16string(1, char16_t(u'a' + i)) + u".log";
}

TEST(LogThreads, AWorkerStillWritingWhenTheLogIsReplacedOrTheUnitEndsNeverReachesAFreedLog)
{
    TTestFolder folder;
    auto writer = MakeOwned<TLogWriter>();
    ASSERT_TRUE(writer->Start());
    ASSERT_TRUE(writer->WritesOn(0));
    // Replaced logs close at once, memory logs saving what they received.
    for (int i = 0; i < 20; ++i) {
        if (i % 2)
            SetLog(New<TMemLog>(true, folder / Numbered(u"mem", i)));
        else
            SetLog(New<TFileLog>(folder / Numbered(u"file", i)));
        ASSERT_TRUE(writer->WritesOn(10));
    }
    // The last of the twenty logs is still in use after the loop. Replacing it completes its file
    // before the files are read, although the writer goes on.
    SetLog(nullptr);
    const std::string line = std::string(40, 'w') + "\r\n";
    for (int i = 0; i < 20; ++i) {
        const std::u16string name = folder / Numbered(i % 2 ? u"mem" : u"file", i);
        const std::string bytes = ReadWholeFile(name);
        ASSERT_TRUE(bytes.starts_with(Bom + line)) << Narrow(name);
        // After the 3 bytes of the mark the size must be a multiple of 42, 40 letters and the line
        // end. A remainder would mean a line that was cut off when its log was replaced.
        ASSERT_EQ((bytes.size() - 3) % line.size(), 0u);
        for (size_t at = 3; at < bytes.size(); at += line.size())
            ASSERT_EQ(bytes.compare(at, line.size(), line), 0);
    }

    // The unit's end leaves a discarding log in place while the worker runs;
    // the memory log it replaces still saves its file.
    SetLog(New<TMemLog>(true, folder / u"end.log"));
    ASSERT_TRUE(writer->WritesOn(10));
    EndLogUnit();
    // Starts the log unit again if a failed ASSERT leaves the test early, so that later tests find
    // it running. Pending is cleared before the regular restart below, otherwise the unit would be
    // started twice.
    struct TRestart {
        bool Pending = true;
        ~TRestart()
        {
            if (Pending)
                StartLogUnit();
        }
    } restart;
    TLog* discarding = GetLog();
    ASSERT_NE(discarding, nullptr);
    EXPECT_EQ(discarding->ClassName(), "TLog");
    ASSERT_TRUE(writer->WritesOn(100));
    EXPECT_TRUE(ReadWholeFile(folder / u"end.log").starts_with(Bom + line));
    {
        // Lines of ending worker threads go to the debugger again.
        TThreadReportCapture report;
        YalThreadErrorLog(u"late");
        EXPECT_EQ(report.DebugLines(), std::vector<std::u16string>{u"late"});
    }
    // Ends the worker before the unit starts again, so no line is being written while the
    // discarding log is exchanged.
    writer.reset();
    restart.Pending = false;
    StartLogUnit();
    EXPECT_NE(GetLog(), nullptr);
    EXPECT_NE(GetLog(), discarding);
}

}  // namespace
