// A small POSIX stand-in for the system gate, used only by the host build's
// tests and benchmarks.
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "KivLib/zuSystemGate.h"
#include "KivLib/zuTypes.h"
#include "support/TestSupport.h"

namespace {

void PosixDebugOutA(const char*) {}
void PosixDebugOutW(const char16_t*) {}
// errno is kept per thread, so it serves as the last error, and PosixErrorText expects the same
// numbers back.
uint32_t PosixGetLastError() { return static_cast<uint32_t>(errno); }
void PosixSetLastError(uint32_t code) { errno = static_cast<int>(code); }
std::string PosixErrorText(uint32_t code) { return std::strerror(static_cast<int>(code)); }
// No address is ever matched to a module, and both output arguments stay as the caller left them.
bool PosixModule(const void*, uintptr_t&, std::string&) { return false; }
std::string PosixProgramPath()
{
    char buf[4096];
    // readlink adds no terminator, so the string is built from the count; failure gives -1 and so
    // an empty path.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}
void PosixShowError(const std::string& text, const char*, uint32_t)
{
    std::fprintf(stderr, "%s\n", text.c_str());
}
uint32_t PosixThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }
uint32_t PosixClock()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The cast keeps the low 32 bits, so the count wraps to 0 after about 49.7 days.
    return static_cast<uint32_t>(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
}
void PosixSleep(uint32_t ms)
{
    // The nanosecond part must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
    timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000};
    nanosleep(&ts, nullptr);
}
void PosixPeriod(uint32_t) {}
void PosixLocalTime(TSystemTime& t)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm lt{};
    localtime_r(&ts.tv_sec, &lt);
    // tm counts years from 1900 and months from 0; the weekday goes before the day of the month.
    t = {uint16_t(lt.tm_year + 1900), uint16_t(lt.tm_mon + 1), uint16_t(lt.tm_wday), uint16_t(lt.tm_mday),
         uint16_t(lt.tm_hour), uint16_t(lt.tm_min), uint16_t(lt.tm_sec), uint16_t(ts.tv_nsec / 1000000)};
}
void PosixBeep() {}
// A random (version 4) GUID.
bool PosixCreateGuid(TGUID& guid)
{
    uint8_t b[16];
    FILE* f = std::fopen("/dev/urandom", "rb");
    if (!f)
        return false;
    const bool ok = std::fread(b, 1, sizeof b, f) == sizeof b;
    std::fclose(f);
    if (!ok)
        return false;
    // The top four bits become the version and, in b[8], the top two the variant: 0xAB turns into
    // 0x4B here, 0xFF into 0xBF there.
    b[6] = uint8_t((b[6] & 0x0F) | 0x40);
    b[8] = uint8_t((b[8] & 0x3F) | 0x80);
    // The high byte goes first, so the version digit set in b[6] ends up as the top digit of D3.
    guid.D1 = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    guid.D2 = uint16_t(b[4] << 8 | b[5]);
    guid.D3 = uint16_t(b[6] << 8 | b[7]);
    std::memcpy(guid.D4, b + 8, 8);
    return true;
}

}  // namespace

void InstallTestSystemGate()
{
    // The functions are matched by position alone; PosixPeriod fills two neighbouring places.
    SetSystemGate({PosixDebugOutA, PosixDebugOutW, PosixGetLastError, PosixSetLastError, PosixErrorText, PosixModule,
                   PosixProgramPath, PosixShowError, PosixThreadId, PosixClock, PosixSleep, PosixPeriod, PosixPeriod,
                   PosixLocalTime, PosixBeep, PosixCreateGuid});
    SetTextGate(StandInTextGate());
    SetCodePageGate(StandInCodePageGate());
}
