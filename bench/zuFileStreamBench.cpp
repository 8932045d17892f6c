// Reading a 256 MiB file through TFileStream in reads of 32 KiB against
// read(2) of the same file in reads of 32 KiB, in the same run. TFileStream
// goes through the file primitives and the host's POSIX stand-in gate; the
// file lies in the stand-in's temporary folder and is deleted afterwards.
// Both readers run once per iteration, in alternating order, from the page
// cache after the first pass. Counters: ratio (TFileStream time / read(2)
// time), MiB/s of each. Goal: within ReadGoal.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "BenchGoal.h"
#include "AlternatingTimer.h"
#include "KivLib/zuFileStream.h"
#include "KivLib/zuFileUtils.h"
#include "support/FileTestSupport.h"

namespace {

constexpr int64_t FileSize = 256ll * 1024 * 1024;
constexpr int32_t ReadSize = 32 * 1024;
constexpr int32_t WriteSize = 1024 * 1024;
constexpr double ReadGoal = 1.1;

void MakeFile(const std::u16string& name)
{
    std::vector<uint8_t> block(WriteSize);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 7 + 3);
    auto* file = New<TFileStream>(name, GENERIC_WRITE_ACCESS, 0, CREATE_ALWAYS_DISPOSITION);
    for (int64_t done = 0; done < FileSize; done += WriteSize)
        file->Write(block, WriteSize, 0);
    Free(file);
}

int64_t ReadThroughFileStream(const std::u16string& name, std::vector<uint8_t>& buffer)
{
    auto* file = New<TFileStream>(name, GENERIC_READ_ACCESS, FILE_SHARE_READ_MODE, OPEN_EXISTING_DISPOSITION);
    int64_t total = 0;
    while (int32_t n = file->Read(buffer, ReadSize, 0))
        total += n;
    benchmark::DoNotOptimize(buffer.data());
    Free(file);
    return total;
}

int64_t ReadThroughPosix(const std::string& path, std::vector<uint8_t>& buffer)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int64_t total = 0;
    ssize_t n;
    while ((n = read(fd, buffer.data(), ReadSize)) > 0)
        total += n;
    benchmark::DoNotOptimize(buffer.data());
    close(fd);
    return total;
}

void FileStreamReads(benchmark::State& state)
{
    TTestFolder folder;
    const std::u16string name = folder / u"read-bench.bin";
    MakeFile(name);
    const std::string hostPath = PosixHostPath(name);
    std::vector<uint8_t> buffer(ReadSize);

    const TAlternatingTimes times = TimeAlternating(
        state, FileSize, "the file did not read back whole", [&] { return ReadThroughFileStream(name, buffer); },
        [&] { return ReadThroughPosix(hostPath, buffer); });
    const double mib = static_cast<double>(state.iterations()) * static_cast<double>(FileSize) / 1048576.0;
    SetRatio(state, times.Ratio());
    SetGoal(state, ReadGoal);
    state.counters["stream_MiB_s"] = mib / times.Ours;
    state.counters["read2_MiB_s"] = mib / times.Reference;
}

}  // namespace

BENCHMARK(FileStreamReads)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);
