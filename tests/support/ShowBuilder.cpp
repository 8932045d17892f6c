/*
 * Builds show files in memory and writes them to disk: program bytes, packed entries, a deflated
 * text index and a trailer. BuildShowFile packs the entries first and notes their places in a
 * TShowLayout, because IndexText needs those numbers before the index can be made. The options can
 * replace, leave out or shift single values, so the index may disagree with the real layout.
 * WriteShowFile passes the finished bytes on to SaveShowBytes, which can also be used alone.
 */
#include "support/ShowBuilder.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "KivLib/kivUTF8.h"
#include "KivLib/zuFileStream.h"
#include "YalLib2/YalClasses/YalUnpack.h"
#include "support/StreamTestSupport.h"

namespace {

// The pieces in which a show file goes to its file.
constexpr size_t WritePiece = 8 << 20;

void AppendInt64(std::string& out, int64_t value)
{
    // The low byte goes first: 258 is written as 02 01 and six zero bytes. The unsigned cast lets
    // negative values shift as plain bits.
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>(static_cast<uint64_t>(value) >> (8 * i)));
}

// The section name the reader looks the stored file up under, made here
// apart from the reader's own.
std::string SectionNameOf(const std::u16string& name)
{
    std::u16string section = name;
    // A bracket in the name would clash with those around the section header: "a[1].jpg" becomes
    // "a<1>.jpg".
    for (char16_t& c : section)
        c = c == u'[' ? u'<' : c == u']' ? u'>' : c;
    return WideToUtf8(section);
}

void AddKey(std::string& text, const char16_t* key, const std::string& value)
{
    text += WideToUtf8(key) + "=" + value + "\r\n";
}

std::string IndexText(const TShowBuildOptions& options, const std::vector<TShowEntry>& entries,
                      const TShowLayout& layout)
{
    // The text starts with the UTF-8 byte order mark, ahead of the first section.
    std::string text = "\xEF\xBB\xBF";
    if (options.WriteProtection) {
        text += "[" + WideToUtf8(ProtectionSection) + "]\r\n";
        if (options.WriteStrucPos) {
            // A given StrucPosText wins; otherwise three leading zeros and position 1234 give
            // "0001234".
            std::string position = options.StrucPosText.empty()
                                       ? std::string(static_cast<size_t>(options.StrucPosLeadingZeros), '0') +
                                             std::to_string(layout.WrittenIndexPosition)
                                       : options.StrucPosText;
            AddKey(text, StrucPosKey, position);
        }
        if (options.AllowModify)
            AddKey(text, AllowModifyKey, std::to_string(*options.AllowModify));
        if (options.Version)
            AddKey(text, YalVersionKey, WideToUtf8(*options.Version));
        text += "\r\n";
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        const TShowEntry& entry = entries[i];
        // Both lists are walked with one index, so the layout must hold one place per entry, in
        // the same order.
        const TShowLayout::TPlaced& placed = layout.Entries[i];
        text += "[" + SectionNameOf(entry.Name) + "]\r\n";
        if (!entry.OmitPosition)
            AddKey(text, EntryPositionKey,
                   entry.PositionText.empty() ? std::to_string(placed.WrittenPosition) : entry.PositionText);
        if (!entry.OmitSize)
            AddKey(text, EntrySizeKey, entry.SizeText.empty() ? std::to_string(placed.StoredSize) : entry.SizeText);
        AddKey(text, EntryPackMethodKey,
               entry.PackMethodText.empty() ? std::to_string(entry.PackMethod) : entry.PackMethodText);
    }
    // These lines follow the last section written and belong to it unless they bring a header of
    // their own.
    for (const std::string& line : options.ExtraIndexLines)
        text += line + "\r\n";
    return text;
}

}  // namespace

std::string PackShowEntry(const std::string& bytes, uint8_t packMethod)
{
    // Negative window bits are zlib's sign for raw deflate data, without header or checksum.
    if (packMethod == PackDeflated)
        return Deflate(bytes, -MAX_WBITS);
    if (packMethod == PackEnciphered) {
        std::string out = bytes;
        // The key repeats over the data, and since this is XOR, a second pass gives the original
        // bytes back.
        const size_t keyLength = std::strlen(ContainerCipherKey);
        for (size_t k = 0; k < out.size(); ++k)
            out[k] = static_cast<char>(out[k] ^ ContainerCipherKey[k % keyLength]);
        return out;
    }
    // Any other method number leaves the bytes unchanged, though the index still names it unless
    // PackMethodText replaces it.
    return bytes;
}

std::string BuildShowFile(const TShowBuildOptions& options, const std::vector<TShowEntry>& entries,
                          TShowLayout* layoutOut)
{
    TShowLayout layout;
    // Everything is written for a container that starts right after the
    // program; a move shifts it afterwards.
    const int64_t writtenBase = static_cast<int64_t>(options.Program.size());
    std::string container;
    for (const TShowEntry& entry : entries) {
        std::string packed = PackShowEntry(entry.Bytes, entry.PackMethod);
        const int64_t written = writtenBase + static_cast<int64_t>(container.size());
        // With a 100-byte program, a first entry packed to 40 bytes and MoveBy 10, the second
        // entry is written as 140 but expected at 150.
        layout.Entries.push_back({entry.Name, written, written + options.MoveBy, static_cast<int64_t>(packed.size())});
        container += packed;
    }
    layout.WrittenIndexPosition = writtenBase + static_cast<int64_t>(container.size());
    layout.IndexPosition = layout.WrittenIndexPosition + options.MoveBy;

    std::string index = Deflate(IndexText(options, entries, layout), -MAX_WBITS);
    // The filler is at least 16 bytes long, and the size is taken afterwards, so IndexSize
    // describes what is really stored.
    if (options.CorruptIndex)
        index.assign(std::max<size_t>(index.size(), 16), '\xFF');
    layout.IndexSize = static_cast<int64_t>(index.size());
    container += index;

    // A is relative to Base: the container's start in form 2, the file's in
    // form 1.
    const int64_t base = options.TrailerForm == 1 ? 0 : writtenBase;
    // With a 100-byte program and 60 bytes of packed entries, form 1 stores 160 and the other
    // forms 60.
    AppendInt64(container, layout.WrittenIndexPosition - base);
    container += ContainerMark;
    // The size is read before the append, so it covers the mark but not these last eight bytes.
    if (options.TrailerForm != 1)
        AppendInt64(container, static_cast<int64_t>(container.size()));

    std::string file = options.Program;
    // A positive move puts zero bytes between program and container; a negative one cuts the
    // program's end, at most down to nothing.
    if (options.MoveBy >= 0)
        file.append(static_cast<size_t>(options.MoveBy), '\0');
    else
        file.resize(file.size() - std::min(file.size(), static_cast<size_t>(-options.MoveBy)));
    file += container;
    layout.FileSize = static_cast<int64_t>(file.size());
    if (layoutOut)
        *layoutOut = std::move(layout);
    return file;
}

void WriteShowFile(const std::u16string& path, const TShowBuildOptions& options,
                   const std::vector<TShowEntry>& entries, TShowLayout* layout)
{
    SaveShowBytes(path, BuildShowFile(options, entries, layout));
}

void SaveShowBytes(const std::u16string& path, const std::string& bytes)
{
    auto* file = New<TFileStream>(path, GENERIC_WRITE_ACCESS, FILE_SHARE_READ_MODE, CREATE_ALWAYS_DISPOSITION);
    try {
        // Twenty MiB go out as 8, 8 and 4, which keeps each count within int32_t; empty input
        // writes nothing.
        for (size_t at = 0; at < bytes.size(); at += WritePiece) {
            const size_t n = std::min(WritePiece, bytes.size() - at);
            std::span<const uint8_t> piece(reinterpret_cast<const uint8_t*>(bytes.data()) + at, n);
            if (file->WriteBuf(piece, static_cast<int32_t>(n)) != static_cast<int32_t>(n))
                throw EStreamWriteError();
        }
    } catch (...) {
        // The stream is a plain pointer, so it must be freed here as well before the error goes on
        // to the caller.
        Free(file);
        throw;
    }
    Free(file);
}
