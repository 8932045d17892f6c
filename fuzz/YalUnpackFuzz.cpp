// Show files from outside: the bytes are written to a file through the file
// gate and opened as a show container; every stored file its index lists is
// opened and read to its end; then the bytes are opened as the player opens
// a show (the show locator) and its show source asked everything
// (ShowSourceFuzz.h). What may come of damaged data: a reader that is not
// open, files that are not found, the stream and decompression errors (and
// text-decoding errors of the index), a locator that is not made (with the
// reader's text, or "Executable SlideShow Open Error" when it found a
// container), a source refused with its text. Anything else, and any
// sanitizer report, is a fault.
#include <cstdint>
#include <string>
#include <vector>

#include "KivLib/kivTextReader.h"
#include "KivLib/zuFileStream.h"
#include "KivLib/zuZLib.h"
#include "ShowSourceFuzz.h"
#include "YalLib2/YalClasses/YalUnpack.h"
#include "YalLib2/YalClasses/kivYalLoader2.h"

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
    const bool open = unpack->IsOpen();
    if (open)
        ReadEveryStoredFile(*unpack);
    Free(unpack);

    std::u16string error;
    TOwned<TYalShowLocator> locator(OpenExecutableShow(ShowPath, error));
    if (!locator) {
        if (open && error != ExecutableShowOpenErrorText)
            std::abort();
        return 0;
    }
    OpenShowSource(locator->Accessor(), locator->Ini());
    return 0;
}
