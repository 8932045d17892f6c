// The one-line form of an ini document, so that a whole document can travel
// inside one key value or one string: every line of the document followed by
// the two characters "/n", every '/' of a line written as "//". A document
// of n lines thus ends with "/n" and holds exactly n unescaped "/n" pairs.
//
// Plain functions over a document used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "kivIniFile.h"
#include "kivIniStorage.h"

// The escape character and the letter of a line break after it.
constexpr char16_t IniLineEscape = u'/';
constexpr char16_t IniLineBreakLetter = u'n';

// A line sink that gathers the one-line form. The buffer starts empty and,
// when an append does not fit, its capacity becomes 256 characters (from 0)
// and doubles until the append fits.
class TIni2Str : public TIniInterfaced<TCommonObject, IIniLineSink> {
public:
    // "/n".
    void AddEmptyLine() override;
    // The text with every '/' doubled, then "/n".
    void AddLine(std::u16string_view text) override;

    // The used part of the buffer.
    std::u16string Text() const { return FBuffer.substr(0, size_t(FUsed)); }

private:
    void Append(std::u16string_view text);

    std::u16string FBuffer;
    int32_t FUsed = 0;
};

// True with the one-line form of the document; false, with the text left as
// it was, when the document cannot be written.
bool IniToString(TIniStorage* document, std::u16string& text);
// Loads the document from a one-line form: "//" is '/', "/n" ends a line;
// characters after the last "/n" are a last line. False, with the document
// untouched, when a '/' ends the text or comes before any character other
// than '/' and 'n'; otherwise what TIniFile::LoadFromStream answers.
bool StringToIni(const std::u16string& text, TIniFile* document);
