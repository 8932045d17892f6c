// What the file tests stand on: a folder of their own, a way to put another
// file-system gate in place for one test, and whole-file helpers.
#pragma once

#include <cstdint>
#include <string>

#include "KivLib/winFileAPI.h"

// The platform's temporary folder with a trailing backslash: the system's on
// Windows; on the host the "C:\" of the POSIX stand-in gate, which lies in a
// private temporary folder of the test program.
std::u16string TestTempRoot();

// The host's file behind a Windows path of the POSIX stand-in gate (host
// only).
std::string PosixHostPath(const std::u16string& path);

// Puts a gate in place of FileAPI while it lives.
class TFileAPIOverride {
public:
    explicit TFileAPIOverride(TFileAPI& gate) : FSaved(FileAPI) { FileAPI = &gate; }
    ~TFileAPIOverride() { FileAPI = FSaved; }
    TFileAPIOverride(const TFileAPIOverride&) = delete;
    TFileAPIOverride& operator=(const TFileAPIOverride&) = delete;

private:
    TFileAPI* FSaved;
};

// A new folder inside TestTempRoot, named by a new GUID, deleted with all it
// holds when it goes.
class TTestFolder {
public:
    TTestFolder();
    ~TTestFolder();
    TTestFolder(const TTestFolder&) = delete;
    TTestFolder& operator=(const TTestFolder&) = delete;

    // The folder, without a trailing backslash.
    const std::u16string& Path() const { return FPath; }
    // The folder + "\" + name.
    std::u16string operator/(const std::u16string& name) const { return FPath + u"\\" + name; }

private:
    std::u16string FPath;
};

// Writes the bytes to a new or truncated file; reads a whole file ("" when it
// cannot be opened). Through the file primitives.
void WriteWholeFile(const std::u16string& path, const std::string& bytes);
std::string ReadWholeFile(const std::u16string& path);

// A gate of one pretended open file whose operations fail on request.
// CreateFile gives FakeHandle, or fails with OpenError when that is not 0.
// Each operation named in Failing fails with the last error Error, or raises
// std::runtime_error when Raise is set; the others work: seeks give the
// distance, reads give 0 bytes, writes take at most WriteLimit bytes, the size
// is 0, closing and flushing work.
class TFailingFileAPI : public TFileAPI {
public:
    enum : uint32_t {
        foSeek = 1,
        foSetEnd = 2,
        foSize = 4,
        foRead = 8,
        foWrite = 16,
        foClose = 32,
        foFlush = 64,
        foAll = 127
    };
    inline static const THandle FakeHandle = reinterpret_cast<THandle>(static_cast<intptr_t>(0x5A5A));

    uint32_t Failing = foAll;
    uint32_t Error = 5;
    uint32_t OpenError = 0;
    bool Raise = false;
    uint32_t WriteLimit = UINT32_MAX;
    // The name and the flags of the last CreateFile.
    std::u16string OpenedName;
    uint32_t OpenedFlags = 0;

    THandle CreateFile(const std::u16string& name, uint32_t access, uint32_t share, void* security,
                       uint32_t creation, uint32_t flags, THandle templateFile) override;
    int64_t FileSeek(THandle file, int32_t origin, int64_t distance) override;
    bool SetEndOfFile(THandle file) override;
    int64_t GetFileSize(THandle file) override;
    bool ReadFile(THandle file, void* buffer, uint32_t count, uint32_t& read, void* overlapped) override;
    bool WriteFile(THandle file, const void* buffer, uint32_t count, uint32_t& written, void* overlapped) override;
    bool CloseHandle(THandle handle) override;
    bool FlushFileBuffers(THandle file) override;

private:
    // True when the operation is to fail (the error is then set); raises
    // when Raise is set.
    bool Fails(uint32_t operation);
};
