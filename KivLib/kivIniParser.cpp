#include "kivIniParser.h"

#include <type_traits>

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
bool IsKeyword(std::u16string_view line, int32_t start, int32_t count, std::u16string_view keyword)
{
    if (size_t(count) != keyword.size())
        return false;
    const std::u16string_view word = line.substr(size_t(start - 1), size_t(count));
    for (size_t k = 0; k < word.size(); ++k) {
        const char16_t c = word[k];
        if (c >= 0x80)
            return LowerCopy(line, start, count) == keyword;
        if (LowerAscii(c) != keyword[k])
            return false;
    }
    return true;
}

// While a parse runs, the parser's items come from a heap cursor of its own.
class TParseCursor {
public:
    explicit TParseCursor(IniHeap::TCursor*& place) : FPlace(place) { FPlace = &FCursor; }
    ~TParseCursor() { FPlace = nullptr; }
    TParseCursor(const TParseCursor&) = delete;
    TParseCursor& operator=(const TParseCursor&) = delete;

private:
    IniHeap::TCursor FCursor;
    IniHeap::TCursor*& FPlace;
};

}  // namespace

template <class T, class... A>
T* TIniParser::Make(A&&... args)
{
    void* memory = IniHeap::Allocate(sizeof(T), 16, FCursor);
    T* item = nullptr;
    try {
        if constexpr (std::is_constructible_v<T, A..., IniHeap::TCursor*>)
            item = ::new (memory) T(std::forward<A>(args)..., FCursor);
        else
            item = ::new (memory) T(std::forward<A>(args)...);
    } catch (...) {
        IniHeap::Release(memory, sizeof(T));
        throw;
    }
    item->AfterConstruction();
    return item;
}

bool TIniParser::Parse(TIniStorage* document)
{
    KivAssert(document);
    FDocument = document;
    FCurrent = document;
    FObjectStack.clear();
    const TParseCursor cursor(FCursor);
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
        Attach(Make<TIniEmptyLine_>());
        return;
    }
    switch (FLine[size_t(i - 1)]) {
    case u';':
        Attach(Make<TIniComment_>(FLine, i));
        return;
    case u'=':
        Attach(Make<TIniTextLine_>(FLine));
        return;
    case u'[':
        ParseSectionHeader(i);
        return;
    default:
        break;
    }
    // The first word; a key when it holds '=' after its first character or
    // the first non-blank after it is '='. One scan finds the first blank or
    // '=': the value is not looked at.
    const int32_t stop = FirstColumnWhere(i + 1, length, [](char16_t c) { return c == u'=' || Blank(c); });
    int32_t equals = stop;
    int32_t wordEnd = stop;
    if (stop <= length && FLine[size_t(stop - 1)] != u'=') {
        const int32_t next = FirstColumnWhere(stop, length, NonBlank);
        equals = next <= length && FLine[size_t(next - 1)] == u'=' ? next : length + 1;
    }
    if (equals > length) {
        ParseKeyword(i, wordEnd);
        return;
    }
    const int32_t nameEnd = LastColumnWhere(i, equals - 1, NonBlank);
    const int32_t valueStart = FirstColumnWhere(equals + 1, length, NonBlank);
    Attach(Make<TIniIdent_>(FLine, i, nameEnd - i + 1, valueStart));
}

void TIniParser::ParseSectionHeader(int32_t bracket)
{
    const int32_t length = FLength;
    const int32_t nameStart = FirstColumnWhere(bracket + 1, length, NonBlank);
    const int32_t close = nameStart > length ? length + 1 : FirstColumnWhere(nameStart + 1, length, Is<u']'>);
    if (close > length) {
        Attach(Make<TIniTextLine_>(FLine));
        return;
    }
    const int32_t nameEnd = LastColumnWhere(nameStart, close - 1, NonBlank);
    auto* section = Make<TIniSection_>(FLine, nameStart, nameEnd - nameStart + 1);
    section->SetOwner(FDocument);
    FCurrent = section;
}

void TIniParser::ParseKeyword(int32_t start, int32_t wordEnd)
{
    const int32_t length = FLength;
    const int32_t wordLength = wordEnd - start;
    // Lowering keeps the length of a word: only words as long as a keyword
    // can be one.
    constexpr auto objectLength = int32_t(std::u16string_view(IniObjectKeyword).size());
    constexpr auto endLength = int32_t(std::u16string_view(IniEndKeyword).size());
    if (wordLength != objectLength && wordLength != endLength) {
        Notify(IniNotifyBadLine);
        return;
    }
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
        auto* object = Make<TIniObject_>(FLine, nameStart, nameEnd - nameStart + 1, valueStart);
        Attach(object);
        FObjectStack.push_back(FCurrent);
        FCurrent = object;
    } else if (IsKeyword(FLine, start, wordLength, IniEndKeyword)) {
        if (IniItemAs<TIniObject>(FCurrent) && !FObjectStack.empty()) {
            Attach(Make<TIniTextLine_>(FLine));
            FCurrent = FObjectStack.back();
            FObjectStack.pop_back();
        } else {
            Notify(IniNotifyStrayEnd);
        }
    } else {
        Notify(IniNotifyBadLine);
    }
}
