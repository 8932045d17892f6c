// The Win32 side of the file-entry gate: compressed sizes and local times.
#include <windows.h>

#include "../zuFileUtilsEx.h"
#include "../zuUnits.h"
#include "winStrings.h"

namespace {

bool GateGetCompressedFileSize(const std::u16string& path, int64_t& size)
{
    DWORD high = 0;
    // INVALID_FILE_SIZE can also be the genuine low half of a size, so only the last error tells a
    // failure from a result. It is cleared first so that an older error is not mistaken for one of
    // this call.
    SetLastError(NO_ERROR);
    DWORD low = GetCompressedFileSizeW(WStr(ToLongPath(path)), &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
        return false;
    // The high half is widened before the shift: high 1 and low 2 give 4294967298.
    size = static_cast<int64_t>(uint64_t(high) << 32 | low);
    return true;
}

bool GateFileTimeToLocalTime(const TFileTime& fileTime, TSystemTime& time)
{
    FILETIME utc = {fileTime.LowDateTime, fileTime.HighDateTime};
    FILETIME local;
    SYSTEMTIME st;
    // On failure of either step the caller's time stays unchanged.
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st))
        return false;
    time = {st.wYear, st.wMonth, st.wDayOfWeek, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
    return true;
}

void InitFileUtilsEx()
{
    SetFileEntryGate({GateGetCompressedFileSize, GateFileTimeToLocalTime});
}

TUnitRegistration Unit(TUnitOrder::zuFileUtilsEx, "zuFileUtilsEx", InitFileUtilsEx, nullptr);

}  // namespace
