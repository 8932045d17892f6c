// The Windows benchmark program of the media library, run under Wine by
// tools/bench-media.sh, which also times the reference decode of Debian's
// ffmpeg in the same run and prints the ratios.
//
//   yal_video_bench.exe decode CLIP
//   yal_video_bench.exe seek CLIP SEEKS GOP_FRAMES
// Prints one line of key=value figures.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KivLib/Graphics/Video/FFMpegDll.h"
#include "KivLib/zuUnits.h"
#include "bench/Win32/VideoDecodeBench.h"
#include "support/TestSupport.h"

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    InstallTestSystemGate();
    InitializeUnits();
    FFmpegLibraryPath = u"ffmpeg.dll";
    std::u16string clip;
    for (const char* c = argv[2]; *c; ++c)
        clip += char16_t(*c);
    int rc = 0;
    if (std::strcmp(argv[1], "decode") == 0) {
        const TDecodeThroughput t = MeasureDecodeAhead(clip);
        std::printf("frames=%d seconds=%.4f\n", t.Frames, t.Seconds);
        rc = t.Frames > 0 ? 0 : 1;
    } else if (std::strcmp(argv[1], "library") == 0 || std::strcmp(argv[1], "source") == 0) {
        const TDecodeThroughput t = MeasureLibraryDecode(clip, std::strcmp(argv[1], "source") == 0);
        std::printf("frames=%d seconds=%.4f\n", t.Frames, t.Seconds);
        rc = t.Frames > 0 ? 0 : 1;
    } else if (std::strcmp(argv[1], "seek") == 0 && argc >= 5) {
        const TSeekLatency s = MeasureSeeks(clip, std::atoi(argv[3]), std::atoi(argv[4]));
        std::printf("seeks=%d median_ms=%.2f worst_ms=%.2f gop_ms=%.2f gop_frames=%d wrong=%d\n", s.Seeks,
                    s.MedianMs, s.WorstMs, s.GopMs, s.GopFrames, s.WrongFrames);
        rc = s.Seeks > 0 && s.WrongFrames == 0 ? 0 : 1;
    } else {
        rc = 2;
    }
    std::fflush(stdout);
    FinalizeUnits();
    return rc;
}
