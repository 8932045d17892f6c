#include "YalLib2/YalClasses/YalUnpack.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "KivLib/kivIniUtils.h"
#include "KivLib/kivStreamUtils.h"
#include "KivLib/kivStringUtils.h"
#include "KivLib/zuZlibUnpack.h"

namespace {

// The scratch room of the first pass of an inflated part.
constexpr int32_t InflateCountChunk = 1 << 20;

std::u16string DecimalText(int64_t value)
{
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// Whether the stream holds the mark at the position.
bool MarkAt(TStream& file, int64_t position)
{
    std::array<uint8_t, ContainerMarkSize> bytes{};
    file.SetPosition(position);
    return file.ReadBuf(bytes, ContainerMarkSize) == ContainerMarkSize &&
           std::memcmp(bytes.data(), ContainerMark, ContainerMarkSize) == 0;
}

TFileStream* OpenForReading(const std::u16string& fileName)
{
    return New<TFileStream>(fileName, GENERIC_READ_ACCESS, FILE_SHARE_READ_MODE, OPEN_EXISTING_DISPOSITION);
}

// A memory stream that an inflater fills in place, never holding the part
// twice while it grows. A part that fits the scratch block of
// InflateCountChunk bytes is inflated there and copied into room of its
// exact size (at most twice a part below 1 MiB). A larger one takes two
// passes: the first inflates through the scratch block only to count (and
// stops at the bound, having used no more than that block), the second
// inflates again straight into room of exactly that size. Peak memory: the
// inflated size plus at most the scratch block.
class TInflatedPart : public TMemoryStream {
public:
    void Fill(TInflateStream& inflate);
};

void TInflatedPart::Fill(TInflateStream& inflate)
{
    int64_t total = 0;
    {
        std::vector<uint8_t> scratch(InflateCountChunk);
        const int32_t first = inflate.Read(scratch, InflateCountChunk, 0);
        // The inflater gives less than asked only at the end of the data.
        if (first < InflateCountChunk) {
            SetSize(first);
            if (first > 0)
                std::memcpy(Memory(), scratch.data(), static_cast<size_t>(first));
            SetPosition(0);
            return;
        }
        total = first;
        for (;;) {
            const int32_t n = inflate.Read(scratch, InflateCountChunk, 0);
            total += n;
            if (n < InflateCountChunk)
                break;
        }
    }
    if (total > MaxMemoryStreamSize)
        throw EStreamWriteError();
    inflate.SetPosition(0);
    SetSize(total);
    int64_t produced = 0;
    while (produced < total) {
        const int32_t n = inflate.Read(std::span<uint8_t>(Memory(), static_cast<size_t>(total)),
                                       static_cast<int32_t>(total - produced), static_cast<int32_t>(produced));
        if (n <= 0)
            throw EStreamReadError();
        produced += n;
    }
    SetPosition(0);
}

// The window inflated whole into a new memory stream at 0; the window stays
// the caller's.
TMemoryStream* InflatePart(TPartialStream* window)
{
    window->SetPosition(0);
    const int64_t limit = ContainerInflateLimit(window->GetSize());
    auto memory = MakeOwned<TInflatedPart>();
    const auto inflate = MakeOwned<TInflateStream>(window, -1, limit);
    memory->Fill(*inflate);
    return memory.release();
}

}  // namespace

int64_t ContainerInflateLimit(int64_t packedSize)
{
    const int64_t cap = MaxMemoryStreamSize;
    if (packedSize <= 0)
        return ContainerInflateFloor;
    if (packedSize >= (cap - ContainerInflateFloor) / DeflateMaxExpansion)
        return cap;
    return std::min(cap, packedSize * DeflateMaxExpansion + ContainerInflateFloor);
}

std::u16string IndexSectionName(const std::u16string& fileName)
{
    std::u16string name = fileName;
    std::replace(name.begin(), name.end(), u'[', u'<');
    std::replace(name.begin(), name.end(), u']', u'>');
    return name;
}

bool FindContainerTrailer(TStream& file, int64_t& end, int64_t& base)
{
    const int64_t size = file.GetSize();
    if (size >= ContainerTrailerSize && MarkAt(file, size - ContainerMarkSize)) {
        end = size;
        base = 0;
        return true;
    }
    if (size >= ContainerTrailerSize + ContainerLengthSize && MarkAt(file, size - ContainerTrailerSize)) {
        end = size - ContainerLengthSize;
        file.SetPosition(end);
        const int64_t length = file.ReadInt64();
        base = length >= 0 && length <= end ? end - length : -1;
        return true;
    }
    return false;
}

TStream* OpenContainerPart(TStream* stream, uint8_t packMethod, bool ownsStream, int64_t start, int64_t size,
                           const std::string& key)
{
    if (!stream)
        return nullptr;
    // The window takes nothing over when it cannot be made.
    TOwned<TStream> given(ownsStream ? stream : nullptr);
    auto window = MakeOwned<TPartialStream>(stream, ownsStream, start, size);
    given.release();
    if (packMethod == PackDeflated)
        return InflatePart(window.get());
    if (packMethod == PackEnciphered) {
        TStream* deciphered = New<TCryptStream>(window.get(), key, true);
        window.release();
        return deciphered;
    }
    return window.release();
}

// ---- TUnpackStruc ----------------------------------------------------------------------

TUnpackStruc::TUnpackStruc(TStream* index)
{
    auto ini = MakeOwned<TIniFile>();
    ini->LoadFromStream(index);
    FIni = ini.release();
}

void TUnpackStruc::Dispose()
{
    FreeAndNil(FIni);
    TCommonRefObject::Dispose();
}

TIniSection* TUnpackStruc::FindSection(const std::u16string& fileName)
{
    return FIni->FindSection(IndexSectionName(fileName));
}

// ---- TYalUnpack --------------------------------------------------------------------------

TYalUnpack::TYalUnpack(const std::u16string& fileName) : FFileName(fileName)
{
    try {
        FFile = OpenForReading(fileName);
    } catch (const Exception&) {
        FErrorText = ShowFileNotFoundText;
        return;
    }
    try {
        if (!ReadIndex())
            Close();
    } catch (...) {
        // The object is not made: nothing else frees what it holds.
        Close();
        throw;
    }
}

void TYalUnpack::Dispose()
{
    Close();
    TCommonObject::Dispose();
}

void TYalUnpack::Close()
{
    ReleaseIndex();
    FreeAndNil(FFile);
}

void TYalUnpack::ReleaseIndex()
{
    if (FIndex) {
        TUnpackStruc* index = FIndex;
        FIndex = nullptr;
        index->_Release();
    }
}

bool TYalUnpack::ReadIndex()
{
    // A second reading starts afresh.
    ReleaseIndex();
    FCorrection = 0;
    int64_t base = 0;
    if (!FFile || !FindContainerTrailer(*FFile, FEnd, base))
        return false;
    FFile->SetPosition(FEnd - ContainerTrailerSize);
    const int64_t offset = FFile->ReadInt64();
    // The index must lie between the container's start and its trailer.
    const int64_t indexEnd = FEnd - ContainerTrailerSize;
    if (base < 0 || offset < 0 || offset > indexEnd - base) {
        FErrorText = ShowFileDamagedText;
        return false;
    }
    const int64_t indexPosition = base + offset;

    {
        const TOwned<TStream> index(
            OpenContainerPart(FFile, PackDeflated, false, indexPosition, indexEnd - indexPosition, FKey));
        FIndex = New<TUnpackStruc>(index.get());
    }

    TIniFile* ini = FIndex->Ini();
    const std::u16string written = ini->ReadString(ProtectionSection, StrucPosKey, u"");
    if (!written.empty() && written != DecimalText(indexPosition)) {
        if (ini->ReadInteger(ProtectionSection, AllowModifyKey, 0) == 0) {
            FErrorText = ShowFileModifiedText;
            return false;
        }
        // Only a move towards the end can be followed; an index said to have
        // lain before the start of the file is as damaged as a later one.
        int64_t writtenPosition = 0;
        if (!TryStrToInt64W(written, writtenPosition) || writtenPosition < 0 || writtenPosition > indexPosition) {
            FErrorText = ShowFileDamagedText;
            return false;
        }
        FCorrection = indexPosition - writtenPosition;
    }
    FVersion = ini->ReadString(ProtectionSection, YalVersionKey, u"");
    return true;
}

bool TYalUnpack::FindEntry(const std::u16string& fileName, int64_t& position, uint8_t& packMethod, int64_t& size)
{
    if (!IsOpen() || !FIndex)
        return false;
    TIniSection* section = FIndex->FindSection(fileName);
    if (!section)
        return false;
    const int64_t stored = IniReadInt64(section, EntryPositionKey, -1);
    const int64_t length = IniReadInt64(section, EntrySizeKey, -1);
    // No position in any file is negative or lies beyond the 64-bit range.
    if (stored < 0 || length < 0 || stored > INT64_MAX - FCorrection)
        return false;
    const int32_t method = IniReadInteger(section, EntryPackMethodKey, PackStored);
    position = stored + FCorrection;
    size = length;
    packMethod = method == PackDeflated || method == PackEnciphered ? static_cast<uint8_t>(method) : PackStored;
    return true;
}

TFileStream* TYalUnpack::OpenFileCopy()
{
    if (!IsOpen())
        return nullptr;
    try {
        return OpenForReading(FFileName);
    } catch (const Exception&) {
        return nullptr;
    }
}

bool ReadContainerVersion(const std::u16string& fileName, std::u16string& version)
{
    try {
        const auto unpack = MakeOwned<TYalUnpack>(fileName);
        if (!unpack->IsOpen())
            return false;
        version = unpack->Version();
        return true;
    } catch (...) {
        return false;
    }
}
