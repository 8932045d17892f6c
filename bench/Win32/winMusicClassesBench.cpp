// The processor time of playing channels (1, 4 and 16 at once, PCM at
// 44100 Hz stereo from memory, through the music player, its passes and
// their refill threads) against as many bare DirectSound buffers of the same
// size, each kept filled from the same sound by a plain thread of its own,
// over the same two seconds of sound, in the same run. The process's user
// and kernel time is counted, so Wine's mixing is on both sides.
// Counters: ratio (channel time / bare buffer time), goal 1.5.
#include <benchmark/benchmark.h>
#include <windows.h>
// Behind windows.h.
#include <dsound.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "BenchGoal.h"
#include "KivLib/Music/MusicClasses.h"
#include "support/SoundTestSupport.h"

namespace {

constexpr double ChannelCpuGoal = 1.5;
constexpr DWORD PlayMs = 2000;
const TWaveFormatEx Cd = PcmFormat(2, 44100, 16);

double ProcessSeconds()
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto s = [](const FILETIME& f) { return (double(f.dwHighDateTime) * 4294967296.0 + f.dwLowDateTime) * 1e-7; };
    return s(kernel) + s(user);
}

struct TSounds {
    std::string File;
    static TStream* Open(void* data, TCommonObject*, const std::u16string&)
    {
        return ProbeWith(static_cast<TSounds*>(data)->File).release();
    }
};

double ThroughChannels(int n, const std::string& file)
{
    TSounds sounds{file};
    TOwned<TMusicPlayer> player(CreateMusicPlayerProc());
    if (!player)
        return -1;
    player->SetOpenStreamHandler({&TSounds::Open, &sounds});
    std::vector<TChannel*> channels;
    for (int i = 0; i < n; ++i)
        channels.push_back(player->CreateChannel(u"s.wav", -1));
    const double t0 = ProcessSeconds();
    for (TChannel* c : channels)
        c->Play(0);
    Sleep(PlayMs);
    const double used = ProcessSeconds() - t0;
    for (TChannel* c : channels)
        c->Stop(10);
    return used;
}

// A looping buffer refilled every 100 ms from the PCM by a thread of its own.
double ThroughBareBuffers(int n, const std::string& pcm)
{
    IDirectSound8* ds = nullptr;
    if (FAILED(DirectSoundCreate8(nullptr, &ds, nullptr)))
        return -1;
    ds->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY);
    WAVEFORMATEX w{};
    std::memcpy(&w, &Cd, sizeof w);
    const DWORD size = 2 * Cd.nAvgBytesPerSec;
    DSBUFFERDESC d{};
    d.dwSize = sizeof d;
    d.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME | DSBCAPS_LOCSOFTWARE;
    d.dwBufferBytes = size;
    d.lpwfxFormat = &w;
    std::atomic<bool> stop{false};
    std::vector<IDirectSoundBuffer*> buffers;
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        IDirectSoundBuffer* b = nullptr;
        if (FAILED(ds->CreateSoundBuffer(&d, &b, nullptr)))
            continue;
        buffers.push_back(b);
    }
    const double t0 = ProcessSeconds();
    for (IDirectSoundBuffer* b : buffers) {
        threads.emplace_back([b, &pcm, &stop, size] {
            size_t source = 0;
            DWORD mark = 0;
            auto fill = [&](DWORD at, DWORD bytes) {
                void *p1, *p2;
                DWORD n1, n2;
                if (FAILED(b->Lock(at, bytes, &p1, &n1, &p2, &n2, 0)))
                    return;
                for (auto [p, m] : {std::pair{p1, n1}, std::pair{p2, n2}}) {
                    if (!p)
                        continue;
                    std::memcpy(p, pcm.data() + source, m);
                    source = (source + m) % (pcm.size() - size);
                }
                b->Unlock(p1, n1, p2, n2);
                mark = (at + bytes) % size;
            };
            fill(0, size * 3 / 4);
            b->Play(0, 0, DSBPLAY_LOOPING);
            while (!stop.load()) {
                Sleep(100);
                DWORD play = 0, write = 0;
                b->GetCurrentPosition(&play, &write);
                const DWORD free = mark > play ? size - (mark - play) : play - mark;
                if (free > 0)
                    fill(mark, std::min<DWORD>(free, Cd.nAvgBytesPerSec / 2) / 4 * 4);
            }
            b->Stop();
        });
    }
    Sleep(PlayMs);
    const double used = ProcessSeconds() - t0;
    stop = true;
    for (auto& t : threads)
        t.join();
    for (IDirectSoundBuffer* b : buffers)
        b->Release();
    ds->Release();
    return used;
}

void ChannelCpu(benchmark::State& state)
{
    const int n = int(state.range(0));
    const std::string pcm = Sweep16(44100, 2, 44100 * 10);
    const std::string file = WaveFile(Cd, pcm);
    double ours = 0, reference = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        double a = 0, b = 0;
        if (oursFirst) {
            a = ThroughChannels(n, file);
            b = ThroughBareBuffers(n, pcm);
        } else {
            b = ThroughBareBuffers(n, pcm);
            a = ThroughChannels(n, file);
        }
        oursFirst = !oursFirst;
        if (a < 0 || b < 0) {
            state.SkipWithError("no DirectSound");
            return;
        }
        ours += a;
        reference += b;
        state.SetIterationTime(a);
    }
    SetRatio(state, ours / std::max(reference, 1e-9));
    SetGoal(state, ChannelCpuGoal);
}

}  // namespace

BENCHMARK(ChannelCpu)->ArgName("channels")->Arg(1)->Arg(4)->Arg(16)->Iterations(2)->UseManualTime()->Unit(
    benchmark::kMillisecond);
