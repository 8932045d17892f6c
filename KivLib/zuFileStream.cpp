#include "KivLib/zuFileStream.h"

#include <algorithm>

#include "KivLib/zuFileUtils.h"

namespace {

// Runs a file step and raises the stream exception E in place of whatever it
// raises: with the file error's message, or without a text.
template <class E, class F>
auto Translated(F&& step) -> decltype(step())
{
    try {
        return step();
    } catch (const EFileError& e) {
        throw E(e.Message());
    } catch (...) {
        throw E();
    }
}

}  // namespace

TFileStream::TFileStream(const std::u16string& name, uint32_t access, uint32_t share, uint32_t creation)
{
    Open(name, access, share, creation);
}

void TFileStream::Open(const std::u16string& name, uint32_t access, uint32_t share, uint32_t creation)
{
    Close();
    FHandle = FileOpen(name, access, share, creation, nullptr);
    FFileName = name;
    FDesiredAccess = access;
    FShareMode = static_cast<uint8_t>(share);
}

void TFileStream::Close()
{
    if (FHandle == INVALID_FILE_HANDLE)
        return;
    // The handle is spent even when closing reports a failure: forget it
    // first, so that Dispose does not close it a second time.
    THandle handle = FHandle;
    FHandle = INVALID_FILE_HANDLE;
    FFileName.clear();
    FileClose(handle);
}

void TFileStream::Dispose()
{
    Close();
    TStream::Dispose();
}

int64_t TFileStream::GetPosition()
{
    return Translated<EStreamError>([&] { return FileSeek(FHandle, 0, FILE_CURRENT_ORIGIN); });
}

void TFileStream::SetPosition(int64_t position)
{
    Translated<EStreamSeekError>([&] { FileSeek(FHandle, position, FILE_BEGIN_ORIGIN); });
}

int64_t TFileStream::GetSize()
{
    return Translated<EStreamError>([&] { return FileGetSize(FHandle); });
}

void TFileStream::SetSize(int64_t size)
{
    Translated<EStreamError>([&] { FileSetSize(FHandle, size); });
}

void TFileStream::Clear()
{
    if (FHandle != INVALID_FILE_HANDLE)
        Translated<EStreamError>([&] { FileSetSizeAndPos(FHandle, 0, 0); });
}

int32_t TFileStream::Read(std::span<uint8_t> buffer, int32_t count, int32_t offset)
{
    return Translated<EStreamReadError>([&] { return FileRead(FHandle, buffer, count, offset); });
}

int32_t TFileStream::Write(std::span<const uint8_t> buffer, int32_t count, int32_t offset)
{
    return Translated<EStreamWriteError>([&] { return FileWrite(FHandle, buffer, count, offset); });
}

int64_t TFileStream::CopyFrom(TStream& source, int64_t count)
{
    if (FHandle == INVALID_FILE_HANDLE)
        return 0;
    int64_t size = source.GetSize();
    int64_t held = size == -1 ? CopyFromUnknownAmount : size - source.GetPosition();
    int64_t amount = std::min(count, held);
    int64_t bufferSize = amount <= CopyFromSmallAmount ? CopyFromSmallBuffer : std::min(amount, CopyFromLargestBuffer);
    TDynByteArray buffer(static_cast<size_t>(bufferSize));
    int64_t total = 0;
    // Runs over the count, not the amount: a source that holds more than its
    // size said is read on up to the count, one that ends early stops it.
    while (count > 0) {
        int32_t chunk = static_cast<int32_t>(std::min(count, bufferSize));
        int32_t n = source.Read(buffer, chunk, 0);
        if (n <= 0)
            break;
        if (Write(buffer, n, 0) != n)
            throw EStreamWriteError();
        total += n;
        count -= n;
    }
    return total;
}

void SaveStreamToFile(TStream& stream, const std::u16string& fileName)
{
    const auto file = MakeOwned<TFileStream>(fileName, GENERIC_WRITE_ACCESS, FILE_SHARE_READ_MODE,
                                             CREATE_ALWAYS_DISPOSITION);
    file->LoadFromStream(stream);
    // Closed here, not in Free: a failure to close (data the system could
    // not write after all) is an error the caller must see.
    file->Close();
}
