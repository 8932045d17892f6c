// Show files from outside: the bytes are written to a file through the file
// gate and opened as a show container; every stored file its index lists is
// opened and read to its end. What may come of damaged data: a reader that
// is not open, files that are not found, and the stream and decompression
// errors (and text-decoding errors of the index). Anything else, and any
// sanitizer report, is a fault.
#include <cstdint>
#include <string>
#include <vector>

#include "KivLib/kivTextReader.h"
#include "KivLib/zuFileStream.h"
#include "KivLib/zuZLib.h"
#include "YalLib2/YalClasses/YalUnpack.h"

namespace {

// Where the bytes go: a drive of the host stand-in gate, private to the
// process.
const std::u16string ShowPath = u"C:\\YalUnpackFuzz.exe";

void WriteShow(const uint8_t* data, size_t size)
{
    auto* file = New<TFileStream>(ShowPath, GENERIC_WRITE_ACCESS, 0, CREATE_ALWAYS_DISPOSITION);
    if (size > 0)
        file->WriteBuf(std::span<const uint8_t>(data, size), static_cast<int32_t>(size));
    Free(file);
}

struct TNames {
    std::vector<std::u16string> Items;
    void Add(const std::u16string& name) { Items.push_back(name); }
};

void ReadEveryStoredFile(TYalUnpack& unpack)
{
    TNames names;
    unpack.Index()->Ini()->GetSectionNames(&names);
    std::vector<uint8_t> buffer(65536);
    for (const std::u16string& name : names.Items) {
        int64_t position = 0;
        int64_t size = 0;
        uint8_t method = 0;
        if (!unpack.FindEntry(name, position, method, size))
            continue;
        TStream* part = nullptr;
        try {
            part = OpenContainerPart(unpack.OpenFileCopy(), method, true, position, size, unpack.Key());
            while (part->ReadBuf(buffer, static_cast<int32_t>(buffer.size())) > 0) {
            }
        } catch (const EStreamError&) {
        } catch (const EZLibError&) {
        }
        Free(part);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WriteShow(data, size);
    TYalUnpack* unpack = nullptr;
    try {
        unpack = New<TYalUnpack>(ShowPath);
    } catch (const EZLibError&) {
        return 0;
    } catch (const EInvalidChar&) {
        return 0;
    }
    if (unpack->IsOpen())
        ReadEveryStoredFile(*unpack);
    Free(unpack);
    return 0;
}
