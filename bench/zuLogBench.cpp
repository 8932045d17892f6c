// Writing 1,000,000 lines of 80 characters through the global log, a
// TFileLog that writes every line straight to its file, against writing the
// same finished lines (UTF-8 with CR LF) with one write(2) each, in the same
// run. Both files lie in the POSIX stand-in's temporary folder; the log goes
// through the file primitives and the stand-in gate. Both writers run once
// per iteration, in alternating order. Argument 0: the log's flags off (the
// player's setting); 1: thread and time parts on. Counters: ratio (log time /
// write(2) time), thousands of lines per second of each. Goal: within
// LogGoal with the flags off; with them on, reported only.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "BenchGoal.h"
#include "AlternatingTimer.h"
#include "KivLib/kivUTF8.h"
#include "KivLib/zuLog.h"
#include "support/FileTestSupport.h"

namespace {

constexpr int64_t LineCount = 1000000;
constexpr size_t LineLength = 80;
constexpr size_t DistinctLines = 64;
constexpr double LogGoal = 1.5;

// 80 characters of text with a number in it, as log lines are.
std::vector<std::u16string> MakeTexts()
{
    std::vector<std::u16string> texts;
    for (size_t i = 0; i < DistinctLines; ++i) {
        std::string s = "Slide " + std::to_string(i * 37 + 5) + " loaded: picture cache entry ready, ";
        while (s.size() < LineLength)
            s += char('a' + (s.size() + i) % 26);
        texts.emplace_back(s.begin(), s.begin() + LineLength);
    }
    return texts;
}

int64_t WriteThroughLog(const std::u16string& name, const std::vector<std::u16string>& texts, bool flags)
{
    auto* log = New<TFileLog>(name, false);
    log->SetThreadFlag(flags);
    log->SetTimeFlag(flags);
    SetLog(log);
    for (int64_t i = 0; i < LineCount; ++i)
        GetLog()->WriteLine(texts[size_t(i) % DistinctLines]);
    SetLog(nullptr);
    return LineCount;
}

int64_t WriteThroughPosix(const std::string& path, const std::vector<std::string>& lines)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return 0;
    int64_t written = 0;
    for (int64_t i = 0; i < LineCount; ++i) {
        const std::string& line = lines[size_t(i) % DistinctLines];
        if (write(fd, line.data(), line.size()) == ssize_t(line.size()))
            ++written;
    }
    close(fd);
    return written;
}

void FileLogLines(benchmark::State& state)
{
    const bool flags = state.range(0) != 0;
    TTestFolder folder;
    const std::u16string logName = folder / u"bench.log";
    const std::string referencePath = PosixHostPath(folder / u"reference.log");
    const std::vector<std::u16string> texts = MakeTexts();
    std::vector<std::string> lines;
    for (const auto& text : texts)
        lines.push_back(WideToUtf8(text) + "\r\n");

    const TAlternatingTimes times = TimeAlternating(
        state, LineCount, "not every line was written", [&] { return WriteThroughLog(logName, texts, flags); },
        [&] { return WriteThroughPosix(referencePath, lines); });
    const double thousands = static_cast<double>(state.iterations()) * static_cast<double>(LineCount) / 1000.0;
    SetRatio(state, times.Ratio());
    if (!flags)
        SetGoal(state, LogGoal);
    state.counters["log_klines_s"] = thousands / times.Ours;
    state.counters["write2_klines_s"] = thousands / times.Reference;
}

}  // namespace

BENCHMARK(FileLogLines)->Arg(0)->Arg(1)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

