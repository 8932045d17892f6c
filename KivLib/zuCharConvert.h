// The system's ANSI code page, chosen once at start, and its table: the
// UTF-16 character of every byte and, for a double-byte code page, of every
// lead and trail byte pair; converters turn byte buffers into text with it.
//
// The system is reached through the code-page gate (zuCodePageGate.h). The
// unit's start-up chooses AnsiCodePage and builds GlobalAnsiCodePage; its
// end frees the table. A byte or pair that has no single character in the
// code page converts to U+0000.
//
// Ownership: a code page owns its lead-byte tables; a converter does not own
// its code page. Threads: the global table is built at start-up and only read
// afterwards; a converter is used by one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "zuTypes.h"

// The code page number, -1 until chosen.
extern int32_t AnsiCodePage;

// Chooses AnsiCodePage unless it is chosen: GetACP on Windows 2000 and later
// (TOSKind 7 to 10), otherwise LocaleAnsiCodePage.
void SelectAnsiCodePage();
// The default ANSI code page of the thread locale (at most 7 characters read
// as an integer); 0 when that fails.
int32_t LocaleAnsiCodePage();

class TCharConverter;

class TCodePage : public TCommonObject {
public:
    // A new converter over this code page (the caller frees it).
    virtual TCharConverter* CreateConverter() = 0;
};

// The characters of the pairs of one lead byte, by trail byte.
class TDBCSInfo : public TCommonObject {
public:
    std::array<char16_t, 256> Chars = {};
};

class TAnsiCodePage : public TCodePage {
public:
    // Builds the table of the code page: the lead-byte ranges from GetCPInfo
    // of that code page (none when it fails; at most five ranges), each pair
    // of a lead byte and each other byte converted by MultiByteToWideChar.
    explicit TAnsiCodePage(int32_t codePage);

    void Dispose() override;
    TCharConverter* CreateConverter() override;

    int32_t CodePage() const { return FCodePage; }
    // The character of the byte alone (0 for a lead byte and where there is
    // none).
    char16_t CharOf(uint8_t byte) const { return FEntries[byte].Char; }
    // The pairs of a lead byte; nil for any other byte.
    const TDBCSInfo* LeadInfo(uint8_t byte) const { return FEntries[byte].DBCS; }

private:
    struct TEntry {
        char16_t Char = 0;
        TDBCSInfo* DBCS = nullptr;
    };
    int32_t FCodePage;
    std::array<TEntry, 256> FEntries;
};

// Converts the bytes of its array from a read position on.
class TCharConverter : public TCommonObject {
public:
    // Clamped to 0 .. length - 1 (0 for an empty array).
    virtual void SetPosition(int32_t index);
    virtual TCodePage* GetCodePage() = 0;
    // The array becomes a copy of the bytes; position 0.
    virtual void SetData(std::span<const uint8_t> bytes);
    // Copies count bytes of the source into the array from the start index on;
    // a negative start drops that many leading source bytes, and what falls
    // outside the array (or the source) is not copied.
    virtual void WriteData(std::span<const uint8_t> bytes, int32_t startIndex, int32_t count);
    // Up to count characters into the text from the 1-based column start on
    // (start within 1 .. length of the text, "Assertion failure" otherwise;
    // the count cut to the room and to the bytes left); the number produced.
    virtual int32_t Convert(std::u16string& text, int32_t start, int32_t count) = 0;

    int32_t Position() const { return FPosition; }
    const TDynByteArray& Data() const { return FData; }
    // The bytes from the read position to the array's end.
    int32_t BytesLeft() const { return int32_t(FData.size()) - FPosition; }

protected:
    int32_t FPosition = 0;
    TDynByteArray FData;
};

class TAnsiConverter : public TCharConverter {
public:
    explicit TAnsiConverter(TAnsiCodePage* codePage) : FCodePage(codePage) {}

    TCodePage* GetCodePage() override { return FCodePage; }
    // A lead byte takes the next byte with it; a lead byte that ends the
    // array ends the conversion and stays unread.
    int32_t Convert(std::u16string& text, int32_t start, int32_t count) override;

private:
    TAnsiCodePage* FCodePage;
};

// The table of AnsiCodePage, from start-up to the end.
extern TAnsiCodePage* GlobalAnsiCodePage;
