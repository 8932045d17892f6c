// Test tooling: writes show files, that is a program's bytes followed by a
// show container as TYalUnpack reads it (YalLib2/YalClasses/YalUnpack.h),
// with either trailer form, each pack method and the integrity section, and
// with the deliberate faults the tests need. The player never writes a
// container; the tests, the benchmarks and the yalpack tool do, through
// this.
//
// Layout written: the program (cut or padded when the container is moved),
// the stored files one after the other, the index (raw deflate data of a
// UTF-8 ini text with its byte-order mark: "[$protection$]" first, then one
// section per file), the trailer.
//
// Plain functions without state; any thread. BuildShowFile raises nothing
// of its own; WriteShowFile raises the file errors of the file gate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One stored file and how its index section is to be written.
struct TShowEntry {
    std::u16string Name;
    std::string Bytes;
    uint8_t PackMethod = 0;

    // Faults: leave "_ps" or "_sz" out, or write these texts in place of the
    // real values (an empty text writes the real one).
    bool OmitPosition = false;
    bool OmitSize = false;
    std::string PositionText;
    std::string SizeText;
    std::string PackMethodText;
};

struct TShowBuildOptions {
    // The bytes before the container: any executable.
    std::string Program;
    // 1: the file ends with the mark, Base 0; 2: the container's length
    // follows the mark.
    int TrailerForm = 2;

    // The section "$protection$" and its keys.
    bool WriteProtection = true;
    bool WriteStrucPos = true;
    // "strucpos" with that many zeros in front of its digits.
    int StrucPosLeadingZeros = 0;
    // Written as "strucpos" in place of the real position when not empty.
    std::string StrucPosText;
    // "allowmodify" is left out unless given.
    std::optional<int> AllowModify;
    // "yalversion" is left out unless given.
    std::optional<std::u16string> Version;
    // Lines added to the end of the index text (CR LF after each one given).
    std::vector<std::string> ExtraIndexLines;

    // The container lies this many bytes later (earlier when negative) than
    // its index says: zero bytes are put before it, or the program's last
    // bytes are cut. Only trailer form 2 keeps finding the index then.
    int64_t MoveBy = 0;
    // The index's bytes replaced by data that does not inflate.
    bool CorruptIndex = false;
};

// Where things went, as written in the index and as they lie in the file.
struct TShowLayout {
    struct TPlaced {
        std::u16string Name;
        // "_ps" as written, and where the bytes really are.
        int64_t WrittenPosition = 0;
        int64_t Position = 0;
        // The stored (packed) size, "_sz".
        int64_t StoredSize = 0;
    };
    std::vector<TPlaced> Entries;
    // The index's position: "strucpos" as written, and its real place.
    int64_t WrittenIndexPosition = 0;
    int64_t IndexPosition = 0;
    int64_t IndexSize = 0;
    int64_t FileSize = 0;
};

// The stored bytes of a file for a pack method: 0 the bytes, 1 raw deflate
// data, 2 the bytes XORed with the container's key from the window's start.
std::string PackShowEntry(const std::string& bytes, uint8_t packMethod);

// The whole show file in memory; the layout when asked.
std::string BuildShowFile(const TShowBuildOptions& options, const std::vector<TShowEntry>& entries,
                          TShowLayout* layout = nullptr);

// BuildShowFile written to a new or truncated file through the file gate.
void WriteShowFile(const std::u16string& path, const TShowBuildOptions& options,
                   const std::vector<TShowEntry>& entries, TShowLayout* layout = nullptr);
// The bytes written to a new or truncated file through the file gate.
void SaveShowBytes(const std::u16string& path, const std::string& bytes);
