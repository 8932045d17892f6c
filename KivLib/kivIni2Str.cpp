/*
 * Converts an ini document to a single escaped string and back. Saving feeds the document's lines
 * to a sink that escapes them into a growing buffer. Loading first decodes the whole text into
 * UTF-16 bytes and only then passes them to the document through a memory stream, because
 * LoadFromStream clears the document before it parses.
 */
#include "kivIni2Str.h"

#include <algorithm>
#include <span>

#include "kivStream.h"

namespace {

constexpr int32_t Ini2StrFirstCapacity = 256;
constexpr char16_t IniUnicodeMark = 0xFEFF;

// The text as UTF-16 little endian bytes.
void AppendUnits(TDynByteArray& bytes, std::u16string_view text)
{
    for (char16_t c : text) {
        // Low byte first: 'A' (0x0041) becomes 41 00.
        bytes.push_back(uint8_t(c));
        bytes.push_back(uint8_t(c >> 8));
    }
}

}  // namespace

void TIni2Str::Append(std::u16string_view text)
{
    const int64_t needed = int64_t(FUsed) + int64_t(text.size());
    int64_t capacity = int64_t(FBuffer.size());
    if (needed > capacity) {
        if (capacity == 0)
            capacity = Ini2StrFirstCapacity;
        // From an empty buffer, 600 characters give 256, 512, then 1024.
        while (capacity < needed)
            capacity *= 2;
        FBuffer.resize(size_t(capacity));
    }
    std::copy(text.begin(), text.end(), FBuffer.begin() + FUsed);
    FUsed = int32_t(needed);
}

void TIni2Str::AddEmptyLine()
{
    Append(u"/n");
}

void TIni2Str::AddLine(std::u16string_view text)
{
    size_t start = 0;
    for (size_t slash = text.find(IniLineEscape); slash != std::u16string_view::npos;
         slash = text.find(IniLineEscape, start)) {
        // The piece includes its slash and the next append adds the second one, so "a/b" ends up
        // as "a//b/n".
        Append(text.substr(start, slash + 1 - start));
        Append(u"/");
        start = slash + 1;
    }
    Append(text.substr(start));
    Append(u"/n");
}

bool IniToString(TIniStorage* document, std::u16string& text)
{
    if (!document)
        return false;
    auto* sink = New<TIni2Str>();
    const bool saved = document->TrySaveToStrings(sink);
    if (saved)
        text = sink->Text();
    Free(sink);
    return saved;
}

bool StringToIni(const std::u16string& text, TIniFile* document)
{
    if (!document)
        return false;
    TDynByteArray bytes;
    bytes.reserve(text.size() * 2 + 2);
    // The byte order mark goes first, as FF FE, to show the encoding of what follows.
    AppendUnits(bytes, std::u16string_view(&IniUnicodeMark, 1));
    size_t start = 0;
    for (size_t slash = text.find(IniLineEscape); slash != std::u16string_view::npos;
         slash = text.find(IniLineEscape, start)) {
        AppendUnits(bytes, std::u16string_view(text).substr(start, slash - start));
        if (slash + 1 == text.size())
            return false;
        if (text[slash + 1] == IniLineEscape)
            AppendUnits(bytes, u"/");
        else if (text[slash + 1] == IniLineBreakLetter)
            AppendUnits(bytes, u"\r\n");
        else
            return false;
        // Skips both characters, so the second slash of a pair cannot start another escape: "//n"
        // decodes to "/n", not to a line break.
        start = slash + 2;
    }
    // What follows the last escape is the last line.
    AppendUnits(bytes, std::u16string_view(text).substr(start));

    const auto stream = MakeOwned<TMemoryStream>();
    // The size is checked before it is narrowed to 32 bits for the write.
    const bool written = int64_t(bytes.size()) <= MaxMemoryStreamSize &&
                         stream->Write(bytes, int32_t(bytes.size()), 0) == int32_t(bytes.size());
    // Loading starts at the current position, which the write has left at the end.
    stream->SetPosition(0);
    return written && document->LoadFromStream(stream.get());
}
