// The show container appended behind the player: the stored files of a show
// (description, pictures, sounds, libraries), a raw-deflate index in ini form
// and a trailer that ends with ".dne". TYalUnpack finds the trailer, reads
// the index, checks the integrity record "$protection$" and opens any stored
// file as a read-only stream. The player never writes a container.
//
// File layout (integers little-endian, offsets absolute in the file of size
// S):
//   trailer form 1: the last 4 bytes are ".dne"; End = S, Base = 0;
//   trailer form 2: the 4 bytes at S - 12 are ".dne"; End = S - 8 and the
//     last 8 bytes are the container's length L, Base = End - L;
//   at End - 12: A, the 64-bit offset of the index relative to Base; the
//     index is the raw deflate data from Base + A to End - 12;
//   the stored files lie anywhere before it, each at the absolute offset
//     its index section gives ("_ps", size "_sz", pack method "_pm").
//
// Bounds: every offset and size is 64-bit and checked before anything is
// read: the length L within the file, the index between Base and the
// trailer, a stored file's window within the file; negative or unreadable
// index values count as missing. Inflating the index or a stored file stops
// at ContainerInflateLimit of its packed size.
//
// Ownership: the reader owns its file stream and its reference to the index;
// each stream OpenFileCopy gives belongs to the caller (OpenContainerPart can
// take it over).
//
// Threads: the reader has no lock; its owner (the packed file source) calls
// FindEntry and OpenFileCopy under its own lock. Each opened stored file has
// its own file stream, so streams of different stored files may be read on
// different threads at once.
//
// Raises: the constructor reports failures through IsOpen and ErrorText,
// except that an index that cannot be inflated (or decoded as text) raises
// its EZDecompressionError (EInvalidChar) out of it. OpenContainerPart
// raises EStreamError "Insufficient Source Size" for a window past the end
// of the file and EZDecompressionError for a stored file that cannot be
// inflated.
#pragma once

#include <cstdint>
#include <string>

#include "KivLib/kivIniFile.h"
#include "KivLib/kivStream.h"
#include "KivLib/zuFileStream.h"

// ---- the format ---------------------------------------------------------------------

constexpr const char* ContainerMark = ".dne";
constexpr int64_t ContainerMarkSize = 4;
// A and the mark before End; the length L after it (trailer form 2).
constexpr int64_t ContainerTrailerSize = 12;
constexpr int64_t ContainerLengthSize = 8;

// Pack methods of a stored file; any other value of "_pm" reads as stored.
constexpr uint8_t PackStored = 0;
constexpr uint8_t PackDeflated = 1;
constexpr uint8_t PackEnciphered = 2;

// Keys of a stored file's section.
constexpr const char16_t* EntryPositionKey = u"_ps";
constexpr const char16_t* EntrySizeKey = u"_sz";
constexpr const char16_t* EntryPackMethodKey = u"_pm";
// The integrity section and its keys.
constexpr const char16_t* ProtectionSection = u"$protection$";
constexpr const char16_t* StrucPosKey = u"strucpos";
constexpr const char16_t* AllowModifyKey = u"allowmodify";
constexpr const char16_t* YalVersionKey = u"yalversion";

// The key of pack method 2: byte k of a stored window is XORed with byte
// k mod 32 of it. It is part of the file format (every container uses the
// same), not a secret; whatever writes containers takes it from here.
constexpr const char* ContainerCipherKey = "5C1E8A73D04F96B2E7A5C3180D6BF429";

// The error texts of a reader that is not open.
constexpr const char16_t* ShowFileNotFoundText = u"Slideshow File not Found";
constexpr const char16_t* ShowFileModifiedText = u"Slide-show File Modified";
constexpr const char16_t* ShowFileDamagedText = u"Slide-show File Damaged";

// The bound of an inflated part: deflate data cannot expand more than 1032
// times (a match of 258 bytes in 2 bits), so packed size * 1032 plus a floor
// never refuses valid data; a memory stream cannot hold more than
// MaxMemoryStreamSize, so the bound is cut to that.
constexpr int64_t DeflateMaxExpansion = 1032;
constexpr int64_t ContainerInflateFloor = 65536;
int64_t ContainerInflateLimit(int64_t packedSize);

// The index section name of a stored file: every '[' becomes '<' and every
// ']' becomes '>'.
std::u16string IndexSectionName(const std::u16string& fileName);

// Finds the trailer on the stream's size (form 1 first, then form 2); false
// when neither mark is there or the file is too short for its trailer. Base
// is -1 when the stored length L does not fit between 0 and End.
bool FindContainerTrailer(TStream& file, int64_t& end, int64_t& base);

// The window [start, start + size) of the stream, owning the stream when
// told (an owned stream is freed also when this raises); nil for a nil
// stream. Pack method 1 gives the window inflated whole into a new memory
// stream positioned at 0 (the window and an owned stream are freed); 2 a
// cipher stream with the key over the window, owning it; anything else the
// window itself.
TStream* OpenContainerPart(TStream* stream, uint8_t packMethod, bool ownsStream, int64_t start, int64_t size,
                           const std::string& key);

// The container's index: an ini document with one section per stored file
// and the section "$protection$".
class TUnpackStruc : public TCommonRefObject {
public:
    // Loads the document from the stream's position (any encoding the ini
    // file reads); passes on what the text reader raises.
    explicit TUnpackStruc(TStream* index);

    void Dispose() override;
    // The section of the stored file (through IndexSectionName, ignoring
    // case), or nil.
    TIniSection* FindSection(const std::u16string& fileName);
    TIniFile* Ini() const { return FIni; }

private:
    TIniFile* FIni = nullptr;
};

class TYalUnpack : public TCommonObject {
public:
    // Opens the file (read access, others may read, it must exist) and reads
    // its index; see IsOpen and ErrorText for the outcome.
    explicit TYalUnpack(const std::u16string& fileName);

    // Runs Close.
    void Dispose() override;
    // True while the file stream exists: after a successful ReadIndex.
    bool IsOpen() const { return FFile != nullptr; }
    // Releases the index and frees the file stream; nothing when closed.
    void Close();
    // Finds the trailer, reads the index and checks "$protection$"; true on
    // success. False without a trailer (ErrorText stays empty), for a moved
    // index when moving is not allowed ("Slide-show File Modified"), and for
    // a trailer, index position or "strucpos" that cannot be right
    // ("Slide-show File Damaged"). An index read before is released first;
    // false when closed.
    bool ReadIndex();
    // The stored file's window and pack method: position = "_ps" +
    // correction, size = "_sz", pack method = "_pm" (1 and 2; anything else
    // 0). False when closed, when the file has no section, or when "_ps" or
    // "_sz" is missing, not a number or negative.
    bool FindEntry(const std::u16string& fileName, int64_t& position, uint8_t& packMethod, int64_t& size);
    // A new stream on the container's file for one stored file (read access,
    // others may read); nil when closed or when the file cannot be opened.
    TFileStream* OpenFileCopy();

    const std::u16string& FileName() const { return FFileName; }
    const std::u16string& ErrorText() const { return FErrorText; }
    // "$protection$"/"yalversion": the authoring product's version text.
    const std::u16string& Version() const { return FVersion; }
    const std::string& Key() const { return FKey; }
    int64_t End() const { return FEnd; }
    // How far the container moved since it was written (0 or more).
    int64_t Correction() const { return FCorrection; }
    TUnpackStruc* Index() const { return FIndex; }

private:
    void ReleaseIndex();

    TFileStream* FFile = nullptr;
    std::u16string FFileName;
    int64_t FEnd = 0;
    int64_t FCorrection = 0;
    TUnpackStruc* FIndex = nullptr;
    std::u16string FVersion;
    std::u16string FErrorText;
    std::string FKey = ContainerCipherKey;
};

// True and the container's version text when the file opens as a container;
// false when it does not or when anything raises on the way.
bool ReadContainerVersion(const std::u16string& fileName, std::u16string& version);
