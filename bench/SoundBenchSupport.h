// What the sound benchmarks stand on: long test sounds made once by sox and
// lame into the build tree, and the file bytes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

// The path of a bench sound, made by the shell command (with $OUT for the
// path) when it is not there yet.
inline std::string BenchSound(const std::string& name, const std::string& command)
{
    const std::string dir = YAL_BENCH_SOUNDS;
    const std::string path = dir + "/" + name;
    struct stat st{};
    if (stat(path.c_str(), &st) == 0 && st.st_size > 0)
        return path;
    std::string cmd = "mkdir -p '" + dir + "' && OUT='" + path + ".part' && " + command + " && mv \"$OUT\" '" + path + "'";
    if (std::system(cmd.c_str()) != 0)
        return {};
    return path;
}

inline std::string FileBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Five minutes of a stereo sweep at 44100 Hz, as MP3 at a constant 128
// kbit/s or with a variable rate.
inline std::string FiveMinuteMp3(bool vbr)
{
    const std::string source = "sox -q -n -r 44100 -c 2 -b 16 -t wav - synth 300 sine 100-8000 sine 150-9000 gain -6";
    return BenchSound(vbr ? "vbr-5min.mp3" : "cbr128-5min.mp3",
                      source + " | lame --quiet -t " + (vbr ? "-V 4" : "--cbr -b 128") + " - \"$OUT\"");
}
