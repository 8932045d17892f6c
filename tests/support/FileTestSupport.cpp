/*
 * Makes the folders, files and failures that the file tests work with. The test folder is made
 * through the gate that FileAPI holds at that moment, so a failing gate put in place earlier would
 * reach its constructor too. The failing gate opens no real file: its answers come from its public
 * fields, and each operation except opening passes its own bit to Fails, which sets the last error
 * or throws before the method gives its failure value.
 */
#include "FileTestSupport.h"

#include <algorithm>
#include <stdexcept>

#include "KivLib/zuFileStream.h"
#include "KivLib/zuFileUtils.h"
#include "KivLib/zuSystemGate.h"

TTestFolder::TTestFolder()
{
    std::u16string guid = GUIDToString(CreateGuid());
    // Cuts off the first and the last character of the GUID's text, so 38 characters leave 36.
    FPath = TestTempRoot() + u"yal-" + guid.substr(1, guid.size() - 2);
    if (!FileAPI->CreateDirectory(FPath, nullptr))
        throw std::runtime_error("the test folder cannot be made");
}

TTestFolder::~TTestFolder()
{
    DeleteDirectory(FPath);
}

void WriteWholeFile(const std::u16string& path, const std::string& bytes)
{
    auto* file = New<TFileStream>(path, GENERIC_WRITE_ACCESS, 0, CREATE_ALWAYS_DISPOSITION);
    try {
        file->WriteAnsiString(bytes);
    } catch (...) {
        Free(file);
        throw;
    }
    Free(file);
}

std::string ReadWholeFile(const std::u16string& path)
{
    TFileStream* file = nullptr;
    try {
        file = New<TFileStream>(path, GENERIC_READ_ACCESS, FILE_SHARE_READ_MODE, OPEN_EXISTING_DISPOSITION);
    } catch (const EFileOpenError&) {
        // A missing file and an empty one look the same to the caller; other exceptions pass
        // through.
        return {};
    }
    std::string bytes(static_cast<size_t>(file->GetSize()), '\0');
    file->ReadAnsiChars(bytes, 1, static_cast<int32_t>(bytes.size()));
    Free(file);
    return bytes;
}

// ---- TFailingFileAPI -------------------------------------------------------------------

bool TFailingFileAPI::Fails(uint32_t operation)
{
    // Failing is a bit mask: with foSeek | foWrite (17) a read (8) gives 0 and works.
    if (!(Failing & operation))
        return false;
    if (Raise)
        throw std::runtime_error("the gate raised");
    SystemGate().SetLastError(Error);
    return true;
}

THandle TFailingFileAPI::CreateFile(const std::u16string& name, uint32_t, uint32_t, void*, uint32_t, uint32_t flags,
                                    THandle)
{
    // Noted before any failure, so a test can check them after a failed open too. Raise throws
    // here whatever Failing holds.
    OpenedName = name;
    OpenedFlags = flags;
    if (Raise)
        throw std::runtime_error("the gate raised");
    if (OpenError) {
        SystemGate().SetLastError(OpenError);
        return INVALID_FILE_HANDLE;
    }
    return FakeHandle;
}

int64_t TFailingFileAPI::FileSeek(THandle, int32_t, int64_t distance)
{
    return Fails(foSeek) ? -1 : distance;
}

bool TFailingFileAPI::SetEndOfFile(THandle)
{
    return !Fails(foSetEnd);
}

int64_t TFailingFileAPI::GetFileSize(THandle)
{
    return Fails(foSize) ? -1 : 0;
}

bool TFailingFileAPI::ReadFile(THandle, void*, uint32_t, uint32_t& read, void*)
{
    read = 0;
    return !Fails(foRead);
}

bool TFailingFileAPI::WriteFile(THandle, const void*, uint32_t count, uint32_t& written, void*)
{
    written = 0;
    if (Fails(foWrite))
        return false;
    // A low limit gives a short write that still succeeds: count 10 with WriteLimit 3 reports 3
    // and true.
    written = std::min(count, WriteLimit);
    return true;
}

bool TFailingFileAPI::CloseHandle(THandle)
{
    return !Fails(foClose);
}

bool TFailingFileAPI::FlushFileBuffers(THandle)
{
    return !Fails(foFlush);
}
