// The stream over a file handle, and saving a stream to a file.
//
// TFileStream owns its handle: Close and Dispose close it. The stream
// operations raise only stream exceptions: a file error becomes the matching
// stream exception with the file error's message; any other exception inside
// becomes it without a text ("Tarvel Exception: ..."). Open and Close raise
// the file errors of zuFileUtils (EFileOpenError carries the file name).
//
// With no file open the transfers, positions and sizes fail in the system
// call and raise; CopyFrom and Clear do nothing.
//
// Threads: one thread at a time per stream.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "KivLib/kivStream.h"
#include "KivLib/winFileAPI.h"

// CopyFrom's staging: up to CopyFromSmallAmount bytes go through a buffer of
// CopyFromSmallBuffer bytes; more through one of the amount, at most
// CopyFromLargestBuffer bytes. A source of unknown size counts as
// CopyFromUnknownAmount bytes for that choice.
constexpr int64_t CopyFromSmallAmount = 1048576;
constexpr int32_t CopyFromSmallBuffer = 32768;
constexpr int64_t CopyFromLargestBuffer = 8388608;
constexpr int64_t CopyFromUnknownAmount = 1048577;

class TFileStream : public TStream {
public:
    // No file; the handle is INVALID_FILE_HANDLE.
    TFileStream() = default;
    // A stream on the file, opened as Open does; raises EFileOpenError.
    TFileStream(const std::u16string& name, uint32_t access, uint32_t share, uint32_t creation);

    // Closes the open file, then opens the name (FileOpen, no security
    // attributes). When that raises, the stream stays without a file and the
    // EFileOpenError passes on; otherwise name, access and share mode are
    // kept.
    void Open(const std::u16string& name, uint32_t access, uint32_t share, uint32_t creation);
    // Closes the open file (FileClose: EFileAccessError). The stream has no
    // file afterwards, also when the close failed.
    void Close();

    void Dispose() override;

    // FileSeek (0, current); raises EStreamError.
    int64_t GetPosition() override;
    // FileSeek (position, start); raises EStreamSeekError. A position beyond
    // the end is allowed: a later write extends the file.
    void SetPosition(int64_t position) override;
    // FileGetSize; raises EStreamError.
    int64_t GetSize() override;
    // FileSetSize, the position stays; raises EStreamError.
    void SetSize(int64_t size) override;
    // Size and position 0 when a file is open; raises EStreamError.
    void Clear() override;
    // Copies from the source's position in the staging described above until
    // count bytes are read or the source ends; returns the bytes read (0 with
    // no file open). Raises EStreamWriteError when the file takes fewer bytes
    // than it was given.
    int64_t CopyFrom(TStream& source, int64_t count) override;
    // FileRead; 0 at the end of the file; raises EStreamReadError.
    int32_t Read(std::span<uint8_t> buffer, int32_t count, int32_t offset) override;
    // FileWrite; raises EStreamWriteError.
    int32_t Write(std::span<const uint8_t> buffer, int32_t count, int32_t offset) override;

    THandle Handle() const { return FHandle; }
    const std::u16string& FileName() const { return FFileName; }

private:
    THandle FHandle = INVALID_FILE_HANDLE;
    uint32_t FDesiredAccess = 0;
    uint8_t FShareMode = 0;
    std::u16string FFileName;
};

// Creates or truncates the file (GENERIC_WRITE, FILE_SHARE_READ,
// CREATE_ALWAYS) and fills it with the whole stream from its start
// (LoadFromStream); the stream's position is left where it was. Errors pass
// to the caller, also those of closing the file.
void SaveStreamToFile(TStream& stream, const std::u16string& fileName);
