#include "kivIniParser.h"

#include "zuStringUtils.h"

namespace {

// The parser's own item classes: the model's, unchanged.
class TIniEmptyLine_ : public TIniEmptyLine {};
class TIniTextLine_ : public TIniTextLine {
public:
    using TIniTextLine::TIniTextLine;
};
class TIniComment_ : public TIniComment {
public:
    using TIniComment::TIniComment;
};
class TIniIdent_ : public TIniIdent {
public:
    using TIniIdent::TIniIdent;
};
class TIniSection_ : public TIniSection {
public:
    using TIniSection::TIniSection;
};
class TIniObject_ : public TIniObject {
public:
    using TIniObject::TIniObject;
};

// The tests of the scans, inlined (FirstColumnWhere, LastColumnWhere).
// Blanks are what IsBlankChar takes: tab and space.
constexpr auto Blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
constexpr auto NonBlank = [](char16_t c) { return c != u' ' && c != u'\t'; };

template <char16_t C>
constexpr auto Is = [](char16_t c) { return c == C; };

// True when the count characters of the line from the 1-based start are the
// (lower-case) keyword, ignoring case. An ASCII word is compared as the case
// unit lowers ASCII ('A' to 'Z' only), without a copy; any other word is
// lowered by the case unit.
bool IsKeyword(const std::u16string& line, int32_t start, int32_t count, std::u16string_view keyword)
{
    if (size_t(count) != keyword.size())
        return false;
    const std::u16string_view word = std::u16string_view(line).substr(size_t(start - 1), size_t(count));
    for (size_t k = 0; k < word.size(); ++k) {
        const char16_t c = word[k];
        if (c >= 0x80)
            return LowerCopy(line, start, count) == keyword;
        if ((c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c) != keyword[k])
            return false;
    }
    return true;
}

}  // namespace

bool TIniParser::Parse(TIniStorage* document)
{
    KivAssert(document);
    FDocument = document;
    FCurrent = document;
    FObjectStack.clear();
    if (!Reset())
        return true;
    do
        ParseLine();
    while (ReadLine());
    if (!FObjectStack.empty())
        Notify(IniNotifyOpenObjects);
    return true;
}

void TIniParser::Notify(int32_t code)
{
    if (OnNotify)
        OnNotify(this, code);
}

void TIniParser::Attach(TCommonIniItem* item)
{
    item->SetOwner(FCurrent);
}

void TIniParser::ParseLine()
{
    const int32_t length = FLength;
    const int32_t i = FirstColumnWhere(1, length, NonBlank);
    FScanColumn = i;
    if (i > length) {
        Attach(New<TIniEmptyLine_>());
        return;
    }
    switch (FLine[size_t(i - 1)]) {
    case u';':
        Attach(New<TIniComment_>(FLine, i));
        return;
    case u'=':
        Attach(New<TIniTextLine_>(FLine));
        return;
    case u'[':
        ParseSectionHeader(i);
        return;
    default:
        break;
    }
    // The first word; a key when it holds '=' after its first character or
    // the first non-blank after it is '='.
    const int32_t wordEnd = FirstColumnWhere(i, length, Blank);
    bool isKey = FirstColumnWhere(i + 1, wordEnd - 1, Is<u'='>) < wordEnd;
    if (!isKey) {
        const int32_t next = FirstColumnWhere(wordEnd, length, NonBlank);
        isKey = next <= length && FLine[size_t(next - 1)] == u'=';
    }
    if (!isKey) {
        ParseKeyword(i, wordEnd);
        return;
    }
    const int32_t equals = FirstColumnWhere(i + 1, length, Is<u'='>);
    const int32_t nameEnd = LastColumnWhere(i, equals - 1, NonBlank);
    const int32_t valueStart = FirstColumnWhere(equals + 1, length, NonBlank);
    Attach(New<TIniIdent_>(FLine, i, nameEnd - i + 1, valueStart));
}

void TIniParser::ParseSectionHeader(int32_t bracket)
{
    const int32_t length = FLength;
    const int32_t nameStart = FirstColumnWhere(bracket + 1, length, NonBlank);
    const int32_t close = nameStart > length ? length + 1 : FirstColumnWhere(nameStart + 1, length, Is<u']'>);
    if (close > length) {
        Attach(New<TIniTextLine_>(FLine));
        return;
    }
    const int32_t nameEnd = LastColumnWhere(nameStart, close - 1, NonBlank);
    auto* section = New<TIniSection_>(FLine, nameStart, nameEnd - nameStart + 1);
    section->SetOwner(FDocument);
    FCurrent = section;
}

void TIniParser::ParseKeyword(int32_t start, int32_t wordEnd)
{
    const int32_t length = FLength;
    const int32_t wordLength = wordEnd - start;
    if (IsKeyword(FLine, start, wordLength, IniObjectKeyword)) {
        const int32_t nameStart = FirstColumnWhere(wordEnd, length, NonBlank);
        FScanColumn = nameStart;
        const int32_t colon = LastColumnWhere(nameStart, length, Is<u':'>);
        int32_t nameEnd = 0;
        int32_t valueStart = length + 1;
        if (colon >= nameStart) {
            nameEnd = LastColumnWhere(nameStart, colon - 1, NonBlank);
            valueStart = FirstColumnWhere(colon + 1, length, NonBlank);
        } else {
            nameEnd = LastColumnWhere(nameStart, length, NonBlank);
        }
        auto* object = New<TIniObject_>(FLine, nameStart, nameEnd - nameStart + 1, valueStart);
        Attach(object);
        FObjectStack.push_back(FCurrent);
        FCurrent = object;
    } else if (IsKeyword(FLine, start, wordLength, IniEndKeyword)) {
        if (IniItemAs<TIniObject>(FCurrent) && !FObjectStack.empty()) {
            Attach(New<TIniTextLine_>(FLine));
            FCurrent = FObjectStack.back();
            FObjectStack.pop_back();
        } else {
            Notify(IniNotifyStrayEnd);
        }
    } else {
        Notify(IniNotifyBadLine);
    }
}
