// The global log: the one object through which every subsystem writes lines
// of text. There are no levels: a line is a line.
//
// While the unit runs, GetLog is never nil. At start it is a plain TLog that
// discards everything; the start-up code may put a TFileLog (each line
// written straight to its file) or a TMemLog (lines kept in memory, saved to
// a file when the log closes) in its place with SetLog, and writes the start
// and end banners. Stored lines are UTF-8, the file begins with the
// byte-order mark EF BB BF, every line ends with CR LF.
//
// Ownership: the unit owns the installed log. SetLog takes over the log it is
// given and frees the one it replaces; a stream log frees its stream when it
// owns it.
//
// Threads: GetLog and every writer may be called from any thread. TLog itself
// has no lock; TExclLog and its descendants build and write each line under
// their critical section, so lines of several threads never interleave.
// SetLog, the banners and the setters of prefix and flags belong to the main
// thread during start-up and shutdown.
//
// A worker thread may still hold the log it took from GetLog when the main
// thread replaces it, or when the unit ends. A log taken out of use while
// worker threads are counted (SysLock) is therefore closed at once (a stream
// log gives up its stream, a memory log saves its file) but kept in memory
// until no worker thread is counted; lines that reach it meanwhile are
// discarded. For the same reason the unit's end leaves a discarding TLog
// installed instead of nil.
//
// Raises: the writers of a stream log pass on what the stream raises
// (EStreamWriteError); a file log whose file cannot be opened and a memory log
// whose file cannot be saved raise nothing (the failed save is reported to the
// debugger output).
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "KivLib/SysLock.h"
#include "KivLib/kivStream.h"
#include "KivLib/zuSystemGate.h"
#include "KivLib/zuTypes.h"

// ---- texts of the log file -------------------------------------------------------------

constexpr const char* LogByteOrderMark = "\xEF\xBB\xBF";
constexpr const char* LogLineEnd = "\r\n";
constexpr const char16_t* LogFileExtension = u".log";
// The template of the dates in the banners.
constexpr const char16_t* LogDateTemplate = u"DD.MM.YYYY";
// The thread part of a line: "#" + the id in at least this many hexadecimal
// digits + " ".
constexpr int32_t LogThreadIdDigits = 4;
// The decimals of floats; trailing zeros are removed.
constexpr int32_t LogFloatDecimals = 16;
constexpr const char16_t* LogListSeparator = u", ";
constexpr const char16_t* LogTrueText = u"True";
constexpr const char16_t* LogFalseText = u"False";
// The banners: rules of 64 characters around the program and time lines.
constexpr size_t LogBannerWidth = 64;
constexpr char16_t LogStartRuleChar = u'=';
constexpr char16_t LogStopRuleChar = u'-';
constexpr const char16_t* LogProgramText = u"Program : ";
constexpr const char16_t* LogStartedText = u"started : ";
constexpr const char16_t* LogStoppedText = u"Program stoped : ";
constexpr const char16_t* LogWorkTimeText = u" (work time : ";
constexpr const char16_t* LogWorkTimeEndText = u" ms)";
// The debugger line of a memory log that could not save its file: this text
// + the file name + ": " + the exception's class + ": " + its message.
constexpr const char16_t* MemLogSaveFailedText = u"The log could not be saved to ";

// ---- the plain log ---------------------------------------------------------------------

// A method reference that receives finished lines: code and data.
struct TLogOutput {
    void (*Code)(void* data, const std::u16string& line) = nullptr;
    void* Data = nullptr;
};

// Builds lines and hands them to its output method; discards them itself.
class TLog : public TCommonObject {
public:
    // The output method is the object's own WriteText (so a descendant's
    // override receives the lines); prefix empty; both flags off.
    TLog();

    // Receives one finished line. Does nothing here.
    virtual void WriteText(const std::u16string& line);
    // The line: the prefix; when the thread flag is on, "#" + the current
    // thread id in upper-case hexadecimal of at least 4 digits + " "; when the
    // time flag is on, "[" + LogElapsedMs + "] "; then the text. The line goes
    // to the output method. No lock.
    virtual void WriteLine(const std::u16string& text);

    // Each writes the line before + the value's text + after.
    // Decimal.
    void WriteInt(const std::u16string& before, int64_t value, const std::u16string& after);
    // FloatToTextW with 16 decimals, trailing zeros removed.
    void WriteFloat(const std::u16string& before, double value, const std::u16string& after);
    // Each value as in WriteFloat, joined by ", ".
    void WriteFloats(const std::u16string& before, const std::vector<double>& values, const std::u16string& after);
    // "True" or "False".
    void WriteBool(const std::u16string& before, bool value, const std::u16string& after);
    // Decimal, joined by ", ".
    void WriteInts(const std::u16string& before, const std::vector<int64_t>& values,
                   const std::u16string& after);
    // WriteInts of x and y.
    void WritePoint(const std::u16string& before, const TPoint& point, const std::u16string& after);
    // Stores GetMsecSinceStart.
    void StartTimer(uint32_t& start);
    // GetMsecSinceStart - start, unsigned 32-bit decimal.
    void WriteElapsed(const std::u16string& before, uint32_t start, const std::u16string& after);

    // With both flags off for their duration (restored afterwards, also when
    // an exception passes), through WriteLine: an empty line, 64 "=", "Program
    // : " + ProgramPath, "started : " + LogDateTimeText (LogStartTime), 64 "=".
    void WriteStartBanner();
    // Likewise: an empty line, 64 "-", "Program stoped : " + LogNowText + "
    // (work time : " + LogElapsedMs + " ms)", 64 "-".
    void WriteStopBanner();

    const std::u16string& Prefix() const { return FPrefix; }
    void SetPrefix(const std::u16string& prefix) { FPrefix = prefix; }
    bool ThreadFlag() const { return FThreadFlag.load(); }
    void SetThreadFlag(bool on) { FThreadFlag = on; }
    bool TimeFlag() const { return FTimeFlag.load(); }
    void SetTimeFlag(bool on) { FTimeFlag = on; }

protected:
    TLogOutput FOutput;

private:
    // An empty line, a rule, the texts and the rule again, with both flags
    // off.
    void WriteBanner(char16_t rule, std::initializer_list<std::u16string> texts);

    std::u16string FPrefix;
    std::atomic<bool> FThreadFlag{false};
    std::atomic<bool> FTimeFlag{false};
};

// A log whose lines are built and written as one piece under its critical
// section.
class TExclLog : public TLog {
public:
    TExclLog();
    // Frees the critical section.
    void Dispose() override;
    // TLog::WriteLine between Enter and Leave (left also when it raises).
    void WriteLine(const std::u16string& text) override;

protected:
    TCriticalSection* FLock = nullptr;
};

// A log that writes its lines to a stream (none: nothing is written).
class TStreamLog : public TExclLog {
public:
    TStreamLog() = default;
    // CloseStream, then the inherited Dispose.
    void Dispose() override;
    // Nothing without a stream. Otherwise the UTF-8 of the line and CR LF,
    // preceded by EF BB BF when the stream is empty, in one WriteAnsiString
    // (one system call per line for a file). Whether the stream is empty is
    // asked only until the log has written to it: from then on it holds the
    // log's lines (the log owns its stream, or its lender leaves it to the
    // log). Runs under the log's lock when called through WriteLine; the
    // caller of a direct call keeps other writers out.
    void WriteText(const std::u16string& line) override;
    // Frees the stream when the log owns it; the log has no stream
    // afterwards. Called under the log's lock by SetStream.
    virtual void CloseStream();

    // Under the log's lock: when the stream differs from the current one, the
    // current one is closed first (CloseStream under the ownership it had)
    // and the new one taken; the owns flag becomes the given value, also when
    // the stream is the same.
    void SetStream(TStream* stream, bool owns);
    TStream* Stream() const { return FStream; }
    bool OwnsStream() const { return FOwnsStream; }

private:
    TStream* FStream = nullptr;
    bool FOwnsStream = false;
    // Set once the stream is known not to be empty.
    bool FStreamHasData = false;
    // The bytes of the line being written; kept for the next line.
    std::string FBytes;
};

// A log kept in a memory stream and saved to a file when it closes.
class TMemLog : public TStreamLog {
public:
    // A new memory stream owned by the log. With save on, the file is the
    // name given or, when that is empty, DefaultLogFileName; with save off no
    // file is written.
    explicit TMemLog(bool save, const std::u16string& fileName = u"");
    // When a file name is set and the stream exists and is not empty, the
    // whole memory content replaces the file (SaveStreamToFile); on success
    // the name is cleared, on failure it stays and the failure goes to the
    // debugger output (MemLogSaveFailedText). Then the inherited CloseStream.
    // Runs when the log is freed or replaced.
    void CloseStream() override;

    const std::u16string& FileName() const { return FFileName; }

private:
    std::u16string FFileName;
};

// A log written straight to its file, line by line, without buffering.
class TFileLog : public TStreamLog {
public:
    // The name given or DefaultLogFileName, opened for reading and writing,
    // shared for reading: created anew, or with append opened or created and
    // positioned at its end so that new lines follow the old ones. When
    // opening fails in any way the log has no stream and writes nothing.
    explicit TFileLog(const std::u16string& fileName = u"", bool append = false);
};

// ---- the global log --------------------------------------------------------------------

// The installed log; never nil once the unit has started.
TLog* GetLog();
// Nil installs a new plain TLog; another log than the current one is
// installed and the current one freed (see above for worker threads); the
// current one again changes nothing.
void SetLog(TLog* log);

// The local date and time, and GetMsecSinceStart, when the unit started.
extern TSystemTime LogStartTime;
extern uint32_t LogStartMsec;

// GetMsecSinceStart - LogStartMsec, unsigned 32-bit.
uint32_t LogElapsedMs();
// DateToText with "DD.MM.YYYY", a blank, TimeToText with all four parts:
// DD.MM.YYYY HH:MM:SS.mmm.
std::u16string LogDateTimeText(const TSystemTime& time);
// LogDateTimeText of the local time now.
std::u16string LogNowText();
// The program's path (the file gate's GetModuleFileName) with the extension
// ".log".
std::u16string DefaultLogFileName();

// The unit's start and end, which the unit order runs. The start takes
// LogStartTime and LogStartMsec, installs a plain TLog and sends the lines of
// ending worker threads (YalThreadErrorLog) to the log; the end installs a
// discarding TLog in place of the log, which it frees, and from then on the
// lines of ending worker threads go to the debugger output again. Exposed for
// the tests, which end and restart the unit while threads write.
void StartLogUnit();
void EndLogUnit();
