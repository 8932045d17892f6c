/*
 * Builds lines of text, passes them to the installed log and manages the change from one log to
 * another. The typed writers turn their values into text and end in the virtual WriteLine, which
 * adds prefix, thread id and time and hands the line to FOutput; from there it reaches the
 * WriteText of the actual class, which for a stream log appends UTF-8 to its stream. SetLog swaps
 * the global pointer first and retires the old log afterwards, either freeing it or closing it and
 * keeping it in a list. StartLogUnit has to run before GetLog gives a log.
 */
#include "KivLib/zuLog.h"

#include <exception>
#include <typeinfo>

#include "KivLib/kivDateTimeUtils.h"
#include "KivLib/kivUTF8.h"
#include "KivLib/kivYalThreads.h"
#include "KivLib/winDebug.h"
#include "KivLib/zuFileStream.h"
#include "KivLib/zuFileUtils.h"
#include "KivLib/zuTimeUtils.h"
#include "KivLib/zuUnits.h"

TSystemTime LogStartTime;
uint32_t LogStartMsec = 0;

namespace {

std::atomic<TLog*> GlobalLog{nullptr};
// True while the unit runs: the lines of ending worker threads go to the log.
std::atomic<bool> LogUnitRunning{false};

// Logs taken out of use while worker threads were counted: closed, kept until
// no worker thread can hold them. Main thread only. Never destroyed, so that
// what it holds at the program's end is still reachable.
std::vector<TLog*>& RetiredLogs()
{
    static auto* logs = new std::vector<TLog*>();
    return *logs;
}

// Does nothing while a worker thread is counted; the logs then wait for the next call, which comes
// from RetireLog or StartLogUnit.
void FreeRetiredLogs()
{
    if (LiveWorkerThreads() != 0)
        return;
    auto& logs = RetiredLogs();
    while (!logs.empty()) {
        TLog* log = logs.back();
        // The entry leaves the list before its log is freed, so the list never holds a freed
        // pointer.
        logs.pop_back();
        Free(log);
    }
}

// Takes a log out of use after another one has been installed in its place.
// A worker thread counted now may still hold it: it is then only closed.
void RetireLog(TLog* log)
{
    if (!log)
        return;
    if (LiveWorkerThreads() == 0) {
        Free(log);
        FreeRetiredLogs();
        return;
    }
    // SetStream calls the virtual CloseStream, so a memory log saves its file at this point. Later
    // lines find no stream and are dropped.
    if (auto* streamLog = dynamic_cast<TStreamLog*>(log))
        streamLog->SetStream(nullptr, false);
    RetiredLogs().push_back(log);
}

// Bridges the plain function pointer in TLogOutput to the virtual method; data is the log that
// TLog's constructor stored there.
void CallWriteText(void* data, const std::u16string& line)
{
    static_cast<TLog*>(data)->WriteText(line);
}

// Fills the buffer from its end: 507 puts down 7, 0, 5 from right to left. The largest 64-bit
// value has 20 digits, so 24 places also hold the sign. The loop body runs at least once, which
// gives "0" for zero.
std::u16string Decimal(uint64_t value, bool negative = false)
{
    char16_t digits[24];
    size_t n = sizeof digits / sizeof digits[0];
    do {
        digits[--n] = char16_t(u'0' + value % 10);
        value /= 10;
    } while (value);
    if (negative)
        digits[--n] = u'-';
    return std::u16string(digits + n, sizeof digits / sizeof digits[0] - n);
}

std::u16string Int64Text(int64_t value)
{
    // The magnitude in unsigned arithmetic, so that INT64_MIN has one.
    return value < 0 ? Decimal(0 - uint64_t(value), true) : Decimal(uint64_t(value));
}

template <class T, class F>
std::u16string Joined(const std::vector<T>& values, F text)
{
    std::u16string out;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i)
            out += LogListSeparator;
        out += text(values[i]);
    }
    return out;
}

// Switches both flags of a log off while it lives.
class TFlagsOff {
public:
    // The initialisers read the old flags before the body switches them off; the destructor puts
    // those values back.
    explicit TFlagsOff(TLog& log) : FLog(log), FThread(log.ThreadFlag()), FTime(log.TimeFlag())
    {
        log.SetThreadFlag(false);
        log.SetTimeFlag(false);
    }
    ~TFlagsOff()
    {
        FLog.SetThreadFlag(FThread);
        FLog.SetTimeFlag(FTime);
    }

private:
    TLog& FLog;
    bool FThread;
    bool FTime;
};

// "<class>: <message>" of the exception being handled.
std::u16string CurrentExceptionText()
{
    std::string text;
    try {
        // Raises the current exception again to find its type. The function may therefore be
        // called only from inside a catch block: with no exception being handled, a bare throw
        // ends the program.
        throw;
    } catch (const Exception& e) {
        text = e.ClassName() + ": " + e.Message();
    } catch (const std::exception& e) {
        text = ClassNameOfType(typeid(e)) + ": " + e.what();
    } catch (...) {
        text = "(unknown exception)";
    }
    try {
        return Utf8ToWide(text);
    } catch (const EInvalidUtf8&) {
        return std::u16string(text.begin(), text.end());
    }
}

// The lines of ending worker threads: to the log while the unit runs, to the
// debugger output before and after.
void LogThreadError(const std::u16string& line)
{
    TLog* log = LogUnitRunning ? GetLog() : nullptr;
    if (log)
        log->WriteLine(line);
    else
        DebugOut(line);
}

}  // namespace

// ---- TLog ------------------------------------------------------------------------------

TLog::TLog()
{
    FOutput = {CallWriteText, this};
}

void TLog::WriteText(const std::u16string&) {}

void TLog::WriteLine(const std::u16string& text)
{
    // Each flag is read once, so a change made meanwhile cannot affect the line halfway through.
    const bool thread = FThreadFlag;
    const bool time = FTimeFlag;
    if (FPrefix.empty() && !thread && !time) {
        FOutput.Code(FOutput.Data, text);
        return;
    }
    std::u16string line;
    // The 32 extra characters cover both optional parts: "#", eight digits and a blank take 10,
    // and "[", up to ten digits and "] " take 13.
    line.reserve(FPrefix.size() + text.size() + 32);
    line += FPrefix;
    if (thread) {
        line += u'#';
        line += IntToHexW(SystemGate().CurrentThreadId(), LogThreadIdDigits);
        line += u' ';
    }
    if (time) {
        line += u'[';
        line += Decimal(LogElapsedMs());
        line += u"] ";
    }
    line += text;
    FOutput.Code(FOutput.Data, line);
}

void TLog::WriteInt(const std::u16string& before, int64_t value, const std::u16string& after)
{
    WriteLine(before + Int64Text(value) + after);
}

void TLog::WriteFloat(const std::u16string& before, double value, const std::u16string& after)
{
    WriteLine(before + FloatToTextW(value, LogFloatDecimals) + after);
}

void TLog::WriteFloats(const std::u16string& before, const std::vector<double>& values, const std::u16string& after)
{
    WriteLine(before + Joined(values, [](double v) { return FloatToTextW(v, LogFloatDecimals); }) + after);
}

void TLog::WriteBool(const std::u16string& before, bool value, const std::u16string& after)
{
    WriteLine(before + (value ? LogTrueText : LogFalseText) + after);
}

void TLog::WriteInts(const std::u16string& before, const std::vector<int64_t>& values, const std::u16string& after)
{
    WriteLine(before + Joined(values, Int64Text) + after);
}

void TLog::WritePoint(const std::u16string& before, const TPoint& point, const std::u16string& after)
{
    WriteInts(before, {point.X, point.Y}, after);
}

void TLog::StartTimer(uint32_t& start)
{
    start = GetMsecSinceStart();
}

void TLog::WriteElapsed(const std::u16string& before, uint32_t start, const std::u16string& after)
{
    // The unsigned difference stays right when the counter wraps: start 0xFFFFFFF0 and now 0x10
    // give 32 ms.
    WriteLine(before + Decimal(uint32_t(GetMsecSinceStart() - start)) + after);
}

void TLog::WriteBanner(char16_t rule, std::initializer_list<std::u16string> texts)
{
    // Restores the flags on leaving the method. The prefix is not switched off, so a log that has
    // one puts it before every banner line, the empty one included.
    TFlagsOff off(*this);
    const std::u16string line(LogBannerWidth, rule);
    WriteLine(u"");
    WriteLine(line);
    for (const auto& text : texts)
        WriteLine(text);
    WriteLine(line);
}

void TLog::WriteStartBanner()
{
    WriteBanner(LogStartRuleChar, {LogProgramText + ProgramPath, LogStartedText + LogDateTimeText(LogStartTime)});
}

void TLog::WriteStopBanner()
{
    WriteBanner(LogStopRuleChar,
                {LogStoppedText + LogNowText() + LogWorkTimeText + Decimal(LogElapsedMs()) + LogWorkTimeEndText});
}

// ---- TExclLog --------------------------------------------------------------------------

TExclLog::TExclLog() : FLock(New<TCriticalSection>()) {}

void TExclLog::Dispose()
{
    FreeAndNil(FLock);
    TLog::Dispose();
}

void TExclLog::WriteLine(const std::u16string& text)
{
    const TScopedLock locked(FLock);
    TLog::WriteLine(text);
}

// ---- TStreamLog ------------------------------------------------------------------------

void TStreamLog::Dispose()
{
    // Dispose runs before any destructor, so this virtual call still reaches the override of
    // TMemLog and its file gets saved.
    CloseStream();
    TExclLog::Dispose();
}

void TStreamLog::WriteText(const std::u16string& line)
{
    if (!FStream)
        return;
    // The mark, the line and its end go to the stream together: a file log
    // makes one system call per line (of up to 1024 bytes).
    FBytes.clear();
    // The size is asked only while nothing has been written. A file opened for appending that
    // already has content gets no second mark.
    if (!FStreamHasData && FStream->GetSize() == 0)
        FBytes = LogByteOrderMark;
    FBytes += WideToUtf8(line);
    FBytes += LogLineEnd;
    FStream->WriteAnsiString(FBytes);
    // Set only after the write has returned; when it raises before any success, the next line
    // checks the size again.
    FStreamHasData = true;
}

void TStreamLog::CloseStream()
{
    // The field is emptied before the stream is freed, so the log never refers to a freed stream.
    TStream* stream = FStream;
    FStream = nullptr;
    FStreamHasData = false;
    if (FOwnsStream)
        Free(stream);
}

void TStreamLog::SetStream(TStream* stream, bool owns)
{
    const TScopedLock locked(FLock);
    if (stream != FStream) {
        CloseStream();
        FStream = stream;
        FStreamHasData = false;
    }
    // Set last, because CloseStream above must still see whether the old stream was owned.
    FOwnsStream = owns;
}

// ---- TMemLog ---------------------------------------------------------------------------

TMemLog::TMemLog(bool save, const std::u16string& fileName)
{
    SetStream(New<TMemoryStream>(), true);
    if (save)
        FFileName = fileName.empty() ? DefaultLogFileName() : fileName;
}

void TMemLog::CloseStream()
{
    TStream* stream = Stream();
    // An empty stream or name skips the save, so a log without lines leaves an existing file
    // untouched. The handler lets nothing out, and the inherited close therefore runs after a
    // failed save as well.
    if (!FFileName.empty() && stream) {
        try {
            if (stream->GetSize() > 0) {
                SaveStreamToFile(*stream, FFileName);
                FFileName.clear();
            }
        } catch (...) {
            DebugOut(MemLogSaveFailedText + FFileName + u": " + CurrentExceptionText());
        }
    }
    TStreamLog::CloseStream();
}

// ---- TFileLog --------------------------------------------------------------------------

TFileLog::TFileLog(const std::u16string& fileName, bool append)
{
    // Owns the file until release below, so that an exception while positioning frees it again.
    TOwned<TFileStream> file;
    try {
        const std::u16string name = fileName.empty() ? DefaultLogFileName() : fileName;
        file.reset(New<TFileStream>(name, GENERIC_READ_ACCESS | GENERIC_WRITE_ACCESS, FILE_SHARE_READ_MODE,
                                    append ? OPEN_ALWAYS_DISPOSITION : CREATE_ALWAYS_DISPOSITION));
        // The position has to be moved to the end first, or new lines would overwrite the old
        // ones.
        if (append)
            file->SetPosition(file->GetSize());
    } catch (...) {
        return;  // no file: the log discards its lines
    }
    SetStream(file.release(), true);
}

// ---- the global log --------------------------------------------------------------------

TLog* GetLog()
{
    return GlobalLog.load();
}

void SetLog(TLog* log)
{
    TLog* current = GlobalLog.load();
    if (log && log == current)
        return;
    // The exchange comes before the retirement, so GetLog already hands out the new log when the
    // old one is closed or freed. At the first start the old pointer is nil and RetireLog returns
    // at once.
    RetireLog(GlobalLog.exchange(log ? log : New<TLog>()));
}

uint32_t LogElapsedMs()
{
    return GetMsecSinceStart() - LogStartMsec;
}

std::u16string LogDateTimeText(const TSystemTime& time)
{
    return DateTimeToText(time, LogDateTemplate, tfHour | tfMinute | tfSecond | tfMillisecond);
}

std::u16string LogNowText()
{
    TSystemTime now;
    ReadLocalTime(now);
    return LogDateTimeText(now);
}

std::u16string DefaultLogFileName()
{
    // C:\App\Tool.exe gives C:\App\Tool.log.
    return ChangeFileExt(FileAPI->GetModuleFileName(nullptr), LogFileExtension);
}

// ---- the unit --------------------------------------------------------------------------

void StartLogUnit()
{
    ReadLocalTime(LogStartTime);
    LogStartMsec = GetMsecSinceStart();
    SetLog(nullptr);
    FreeRetiredLogs();
    YalThreadErrorLog = LogThreadError;
    // Set last, when the start time and the log that LogThreadError relies on are in place.
    LogUnitRunning = true;
}

void EndLogUnit()
{
    // Cleared first, so that worker threads ending from now on write to the debugger output while
    // the log is replaced. YalThreadErrorLog stays set, since LogThreadError itself chooses the
    // target.
    LogUnitRunning = false;
    SetLog(nullptr);
}

namespace {

TUnitRegistration Unit(TUnitOrder::kivLog, "zuLog", StartLogUnit, EndLogUnit);

}  // namespace
