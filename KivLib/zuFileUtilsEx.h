// One file's directory entry: name, short name, attributes, sizes and times.
//
// The entry is searched through FileAPI. The compressed size of a compressed
// file and the conversion of file times to local calendar times go through
// the file-entry gate, which the Windows unit fills at start; until then the
// compressed size is unknown (the plain size is taken) and times stay zero.
// Plain functions, callable from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "winFileAPI.h"
#include "zuSystemGate.h"

constexpr uint32_t FILE_ATTRIBUTE_COMPRESSED_FLAG = 0x800;

struct TFileEntryInfo {
    std::u16string FileName;
    // The 1-based position of the name's last "."; its length + 1 without one.
    int32_t DotPosition = 0;
    // The short (8.3) name, or the name when it has none.
    std::u16string ShortName;
    uint16_t Attributes = 0;
    bool Directory = false;
    // Both 0 for a folder. The size on disk of a compressed file is its
    // compressed size.
    int64_t Size = 0;
    int64_t SizeOnDisk = 0;
    // Local calendar times.
    TSystemTime CreationTime;
    TSystemTime LastAccessTime;
    TSystemTime LastWriteTime;
};

struct TFileEntryGate {
    // GetCompressedFileSizeW: true with the size the file takes on disk.
    bool (*CompressedFileSize)(const std::u16string& path, int64_t& size);
    // A file time (UTC) as a local calendar time: true when it converts.
    bool (*FileTimeToLocalTime)(const TFileTime& fileTime, TSystemTime& time);
};

// The gate in use.
const TFileEntryGate& FileEntryGate();
// Replaces the gate; entries left nil keep the harmless default.
void SetFileEntryGate(const TFileEntryGate& gate);

// The entry the search of the path finds first: false when there is none or
// it is the folder entry "." or ".."; otherwise true with the record filled.
// A time that does not convert is left zero.
bool GetFileEntry(const std::u16string& path, TFileEntryInfo& info);
