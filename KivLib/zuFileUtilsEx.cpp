/*
 * Looks up one directory entry and turns it into a TFileEntryInfo record. GetFileEntry searches
 * through FileAPI, copies names and attributes, and asks the gate for the compressed size and the
 * local calendar times. The gate is shared state whose entries are never null: the initial value
 * and SetFileEntryGate both fall back to defaults that answer false.
 */
#include "zuFileUtilsEx.h"

#include <algorithm>
#include <iterator>

namespace {

bool NoCompressedSize(const std::u16string&, int64_t&)
{
    return false;
}

bool NoLocalTime(const TFileTime&, TSystemTime&)
{
    return false;
}

constexpr TFileEntryGate DefaultGate = {NoCompressedSize, NoLocalTime};
TFileEntryGate Gate = DefaultGate;

template <class F>
void Take(F& dst, F src, F dflt)
{
    dst = src ? src : dflt;
}

TSystemTime LocalTimeOf(const TFileTime& fileTime)
{
    TSystemTime time;
    // A failed conversion is reset to zero, whatever the gate had already put into the record.
    if (!Gate.FileTimeToLocalTime(fileTime, time))
        time = {};
    return time;
}

}  // namespace

const TFileEntryGate& FileEntryGate()
{
    return Gate;
}

void SetFileEntryGate(const TFileEntryGate& g)
{
    Take(Gate.CompressedFileSize, g.CompressedFileSize, DefaultGate.CompressedFileSize);
    Take(Gate.FileTimeToLocalTime, g.FileTimeToLocalTime, DefaultGate.FileTimeToLocalTime);
}

bool GetFileEntry(const std::u16string& path, TFileEntryInfo& info)
{
    TWin32FindData data;
    THandle search = FileAPI->FindFirstFile(path, data);
    if (search == INVALID_FILE_HANDLE)
        return false;
    FileAPI->FindClose(search);

    const std::u16string name = FindDataName(data);
    if (name == u"." || name == u"..")
        return false;
    // Cleared only once the entry is accepted: a false result leaves the caller's record as it
    // was, and a folder ends with both sizes 0.
    info = {};
    info.FileName = name;
    const size_t dot = name.rfind(u'.');
    // "a.txt" has its dot at index 1 and gives 2; "README" has none and gives 6 + 1 = 7.
    info.DotPosition = static_cast<int32_t>(dot == std::u16string::npos ? name.size() + 1 : dot + 1);
    const char16_t* shortBegin = data.AlternateFileName;
    const std::u16string shortName(shortBegin, std::find(shortBegin, shortBegin + std::size(data.AlternateFileName), u'\0'));
    info.ShortName = shortName.empty() ? name : shortName;
    info.Attributes = static_cast<uint16_t>(data.FileAttributes);
    info.Directory = (data.FileAttributes & FILE_ATTRIBUTE_DIRECTORY_FLAG) != 0;
    if (!info.Directory) {
        // The high half is widened before the shift: high 1 and low 5 give 4294967301.
        info.Size = static_cast<int64_t>(uint64_t(data.FileSizeHigh) << 32 | data.FileSizeLow);
        info.SizeOnDisk = info.Size;
        int64_t compressed = 0;
        if ((data.FileAttributes & FILE_ATTRIBUTE_COMPRESSED_FLAG) && Gate.CompressedFileSize(path, compressed))
            info.SizeOnDisk = compressed;
    }
    info.CreationTime = LocalTimeOf(data.CreationTime);
    info.LastAccessTime = LocalTimeOf(data.LastAccessTime);
    info.LastWriteTime = LocalTimeOf(data.LastWriteTime);
    return true;
}
