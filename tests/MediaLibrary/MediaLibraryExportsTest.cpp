// The built libraries' export and import tables, read from the files of
// both Windows builds, and the entry points that are never called.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "KivLib/Graphics/Video/FFMpegDll.h"
#include "KivLib/zuExceptions.h"
#include "KivLib/zuFileStream.h"
#include "support/MediaClipSupport.h"

namespace {

// What a PE file exports and imports.
struct TPeTables {
    uint16_t Machine = 0;
    std::vector<std::string> Exports;
    std::vector<std::string> Imports;
};

// Taking at() of the last byte checks the whole field, so a truncated file throws
// std::out_of_range: offset 0x3C checks byte 0x3F. PE numbers are little-endian, and the copy
// expects a host of the same order.
uint32_t U32(const std::string& b, size_t at) { uint32_t v; std::memcpy(&v, &b.at(at + 3) - 3, 4); return v; }
uint16_t U16(const std::string& b, size_t at) { uint16_t v; std::memcpy(&v, &b.at(at + 1) - 1, 2); return v; }

// Walks the raw file image, not a loaded module, so libraries of either machine type can be read
// on any host. Table addresses are RVAs and must go through offsetOf before they index the file.
TPeTables ReadPe(const std::string& b)
{
    TPeTables t;
    const size_t pe = U32(b, 0x3C);
    EXPECT_EQ(b.substr(pe, 4), std::string("PE\0\0", 4));
    t.Machine = U16(b, pe + 4);
    const uint16_t sections = U16(b, pe + 6);
    // The optional header follows the 4-byte signature and the 20-byte file header.
    const size_t optional = pe + 24;
    const size_t optionalSize = U16(b, pe + 20);
    const bool plus = U16(b, optional) == 0x20B;
    // The directories start 16 bytes later in the 64-bit form, whose four stack and heap sizes
    // take 8 bytes each instead of 4.
    const size_t dirs = optional + (plus ? 112 : 96);
    auto offsetOf = [&](uint32_t rva) -> size_t {
        for (uint16_t i = 0; i < sections; ++i) {
            const size_t s = optional + optionalSize + size_t(i) * 40;
            // The larger of the virtual and the raw size is used, as either may exceed the other.
            // A section at RVA 0x2000 with file offset 0x600 maps 0x2010 to 0x610.
            const uint32_t va = U32(b, s + 12), size = std::max(U32(b, s + 8), U32(b, s + 16));
            if (rva >= va && rva < va + size)
                return rva - va + U32(b, s + 20);
        }
        throw std::runtime_error("RVA outside every section");
    };
    auto text = [&](uint32_t rva) { return std::string(b.c_str() + offsetOf(rva)); };
    if (const uint32_t exportRva = U32(b, dirs)) {
        const size_t e = offsetOf(exportRva);
        // Only exports that have a name are listed; one exported by ordinal alone does not show up
        // here.
        const uint32_t names = U32(b, e + 24), table = U32(b, e + 32);
        for (uint32_t i = 0; i < names; ++i)
            t.Exports.push_back(text(U32(b, offsetOf(table) + i * 4)));
    }
    // The second directory entry, 8 bytes on, is the import table. Its descriptors are 20 bytes
    // long with the library name's RVA at +12, and one with a zero name ends the list.
    if (const uint32_t importRva = U32(b, dirs + 8))
        for (size_t d = offsetOf(importRva); U32(b, d + 12) != 0; d += 20)
            t.Imports.push_back(text(U32(b, d + 12)));
    return t;
}

// The file as the program names it, or empty when it is not there.
std::string ReadIfPresent(const std::string& hostPath)
{
    // The host path becomes a Windows path on drive Z: "/a/b" turns into "Z:\a\b". Characters are
    // widened one by one, so the path must be ASCII.
    std::u16string path = u"Z:";
    for (char c : hostPath)
        path += c == '/' ? u'\\' : char16_t(c);
    // A failed open or read arrives as an Exception and gives the same empty string as an empty
    // file, which the caller passes over.
    try {
        TFileStream f(path, GENERIC_READ_ACCESS, FILE_SHARE_READ_MODE, OPEN_EXISTING_DISPOSITION);
        std::string bytes(static_cast<size_t>(f.GetSize()), '\0');
        f.ReadBuf(std::span<uint8_t>(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()),
                  static_cast<int32_t>(bytes.size()));
        return bytes;
    } catch (const Exception&) {
        return {};
    }
}

std::string Lower(std::string s)
{
    // The unsigned char parameter matters, because tolower is undefined for negative values other
    // than EOF.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

TEST(MediaLibraryExports, BothBuildsExportExactlyThe24NamesAndImportOnlySystemLibraries)
{
    // Kept in lower case because import tables spell the names in any case; the lookup goes
    // through Lower.
    const std::set<std::string> system = {"kernel32.dll", "msvcrt.dll", "bcrypt.dll", "user32.dll", "advapi32.dll",
                                          "ole32.dll",    "shell32.dll", "ws2_32.dll"};
    // Both lists are sorted before comparing, so order does not matter, but a missing, extra or
    // doubled name still fails.
    std::vector<std::string> wanted(FFMpegEntryPointNames, FFMpegEntryPointNames + FFMpegEntryPointCount);
    std::sort(wanted.begin(), wanted.end());
    struct Build {
        const char* Path;
        uint16_t Machine;
    };
    int found = 0;
    for (const Build& build : {Build{YAL_SOURCE_ROOT "/build/win64/tests/ffmpeg.dll", 0x8664},
                               Build{YAL_SOURCE_ROOT "/build/win32/tests/ffmpeg.dll", 0x14C}}) {
        const std::string bytes = ReadIfPresent(build.Path);
        if (bytes.empty())
            continue;
        // One build is enough to run the checks; the test is skipped only when neither file could
        // be read.
        ++found;
        const TPeTables t = ReadPe(bytes);
        EXPECT_EQ(t.Machine, build.Machine) << build.Path;
        std::vector<std::string> exports = t.Exports;
        std::sort(exports.begin(), exports.end());
        EXPECT_EQ(exports, wanted) << build.Path << ": undecorated, nothing else";
        for (const std::string& dll : t.Imports)
            EXPECT_TRUE(system.count(Lower(dll))) << build.Path << " imports " << dll;
    }
    if (found == 0)
        GTEST_SKIP() << "neither Windows build of ffmpeg.dll is there: build the presets win64 and win32";
}

TEST(MediaLibraryExports, TheEntryPointsNeverCalledAnswerFailure)
{
    TRealMediaLibrary library;
    TFFMpegDll* dll = AcquireFFMpegDll(TestMediaLibraryName);
    // The calls go through the raw entry table, so the library's own answers are seen and not
    // those of the wrapper's methods.
    const TFFMpegEntryPoints& e = dll->Entries();
    int64_t dts = 0, pts = 0;
    EXPECT_EQ(e.OpenMediaFile2("x.avi", &dts, nullptr), nullptr);
    EXPECT_LT(e.GetDtsPts(nullptr, 0, &dts, &pts), 0);
    EXPECT_LT(e.GetDtsPts2(nullptr, 0, &dts, &pts), 0);
    EXPECT_EQ(e.CreateVideoFile("x.avi", nullptr), nullptr);
    EXPECT_EQ(e.CreateAudioFile("x.wav", nullptr), nullptr);
    EXPECT_EQ(e.CreateVideoAudioFile("x.avi", nullptr), nullptr);
    EXPECT_EQ(e.OpenMediaFile("x.avi", nullptr, nullptr), nullptr) << "no stream: nothing opens";
    ReleaseFFMpegDll(dll);
}

}  // namespace
