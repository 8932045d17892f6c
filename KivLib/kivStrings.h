// The string list: wide strings, each with an object reference, optionally
// kept sorted and compared without regard to case (the user's locale), and
// the interface IStrings through which units pass lists of strings without
// depending on the class.
//
// Ownership: the list owns its line items (TStringItem), never the objects
// of the lines. Clear, Delete, SetCount and the list's teardown free items
// only; ClearObjects (true) disposes of the objects (a TCommonRefObject is
// released, any other object freed). IStrings counts no references: the list
// is freed by its owner.
//
// Lines: a line that was never filled holds no item and reads as the empty
// string without an object; GetItem (and so GetString, SetString and the
// copies that read another list) gives such a line its item on first use.
// In the order of the list a line without an item sorts before every line
// with one, even one whose text is empty.
//
// Index checks: GetObject and SetString need an index within 0 to count - 1
// and fail the check "Assertion failure" (EAbort) for any other. All other
// operations answer an index out of range as said at each (nil, the empty
// string, false, -1 or nothing).
//
// A sorted list keeps itself sorted through every change that adds or sets a
// text; binary searches (FindString, IndexOf) assume that order. The
// case-insensitive flag is the owner's to set; setting it does not re-sort.
//
// No locking: a list is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kivLists.h"
#include "kivSort.h"
#include "zuTypes.h"

// {AE4B9CC2-64FF-4D3A-A762-1A0AB6FDBD93}
extern const TGUID IID_IStrings;

// A list of strings as other units see it. Each operation does what the
// TStringList operation of the same name does; Assign takes the strings of
// another IStrings (TStringList::AssignStrings).
class IStrings {
public:
    virtual int32_t QueryInterface(const TGUID& iid, void** out) = 0;
    virtual int32_t _AddRef() = 0;
    virtual int32_t _Release() = 0;
    virtual int32_t GetCount() = 0;
    virtual void SetCount(int32_t count) = 0;
    virtual void Clear() = 0;
    virtual int32_t Add(std::u16string_view text) = 0;
    virtual bool Insert(int32_t index, std::u16string_view text) = 0;
    virtual void Delete(int32_t index) = 0;
    virtual void Assign(IStrings* source) = 0;
    virtual std::u16string GetString(int32_t index) = 0;
    virtual void SetString(int32_t index, std::u16string_view text) = 0;

protected:
    ~IStrings() = default;
};

// One line: its text and its object (a reference, not owned).
class TStringItem : public TCommonObject {
public:
    TStringItem() = default;

    virtual void SetText(std::u16string_view text);
    virtual void SetObject(TCommonObject* object);
    // Copies text and object of the other item; nil copies the empty text
    // and no object.
    virtual void Assign(const TStringItem* other);

    const std::u16string& Text() const { return FText; }
    TCommonObject* Object() const { return FObject; }

private:
    std::u16string FText;
    TCommonObject* FObject = nullptr;
};

class TStringList : public TSorter, public IStrings {
public:
    // Empty, not sorted, case-sensitive.
    TStringList();

    // Clear, then the line list goes.
    void Dispose() override;

    // ---- the sorter -------------------------------------------------------------
    int32_t GetCount() override;
    // 0 for i = j; CompareText of the texts when both lines have items; a line
    // without an item before one with an item; two lines without items equal.
    int32_t Compare(int32_t i, int32_t j) override;
    // The key is a std::u16string_view*. Against a line without an item: 0 for
    // the empty key, 1 for any other; otherwise CompareText (key, text).
    int32_t CompareWith(TSortKey key, int32_t j) override;
    void Exchange(int32_t i, int32_t j) override;
    // lo below 0 counts as 0 and hi above count - 1 as count - 1.
    void SortRange(int32_t lo, int32_t hi) override;

    // ---- lines --------------------------------------------------------------------
    // A new empty item for the line at the index; descendants may make their
    // own item class.
    virtual TStringItem* CreateItem(int32_t index);
    // With the case-insensitive flag CompareTextW (ignoring case) = 0,
    // otherwise exact equality.
    virtual bool SameText(std::u16string_view a, std::u16string_view b);
    // -1, 0 or 1: with the flag CompareTextW (ignoring case), otherwise the
    // binary order of the UTF-16 units (a prefix of a text sorts first).
    virtual int32_t CompareText(std::u16string_view a, std::u16string_view b);
    // Frees the items of dropped lines (not their objects); new lines are
    // empty. A negative count changes nothing.
    void SetCount(int32_t count) override;
    // The line's item, made now for a line that has none; nil only outside
    // the range.
    virtual TStringItem* GetItem(int32_t index);
    // The line's text through GetItem; the empty string outside the range.
    std::u16string GetString(int32_t index) override;
    // Sets the line's text (index checked); a sorted list is sorted again, so
    // the line may move.
    void SetString(int32_t index, std::u16string_view text) override;
    // The line's object (index checked); nil for a line without an item.
    TCommonObject* GetObject(int32_t index);
    using TSorter::GetObject;
    // Frees all items (not their objects); no lines remain.
    void Clear() override;
    // With freeObjects, the object of every line that has an item and an
    // object is first unhooked from its item, then released or freed; lines
    // without an item are skipped. Then Clear.
    virtual void ClearObjects(bool freeObjects);
    // The count becomes the other's; each line takes text and object of the
    // other's line (read through its GetItem). Nil is an empty list.
    virtual void Assign(TStringList* other);
    // AssignStrings.
    void Assign(IStrings* source) override;
    // The count becomes the source's; each line's text becomes the source's
    // string, objects of existing lines stay. Nil is an empty list.
    virtual void AssignStrings(IStrings* source);
    // Appends text and object of each of the other's lines (the lines it had
    // when the call began; the list itself may be the other).
    virtual void AddList(TStringList* other);
    // Appends each string of the source as a new line (text only), then sorts
    // once when sorted.
    virtual void AddStrings(IStrings* source);
    // AddObject (text, nil).
    int32_t Add(std::u16string_view text) override;
    // The new line's index: when sorted, inserted where FindString places the
    // text (before an equal text it finds), otherwise appended; duplicates
    // are allowed. -1 when the list cannot grow.
    virtual int32_t AddObject(std::u16string_view text, TCommonObject* object);
    // False for an index outside 0 to count (or when the list cannot grow);
    // otherwise inserts there (a sorted list is sorted again) and true.
    bool Insert(int32_t index, std::u16string_view text) override;
    // DeleteAndGetObject, ignoring the object.
    void Delete(int32_t index) override;
    // Removes the line and frees its item; the line's object (not freed), nil
    // for a line without an item or an index out of range.
    virtual TCommonObject* DeleteAndGetObject(int32_t index);
    // The index of the text or -1: when sorted, FindString; otherwise the first
    // line that matches (a line without an item matches the empty text, one
    // with an item when SameText holds).
    virtual int32_t IndexOf(std::u16string_view text);
    // The binary search of a sorted list: true with the index of a match,
    // false with the insertion point.
    virtual bool FindString(std::u16string_view text, int32_t& index);
    // The same over the lines lo to hi, both cut to the list as in SortRange.
    virtual bool FindStringRange(std::u16string_view text, int32_t lo, int32_t hi, int32_t& index);

    bool Sorted() const { return FSorted; }
    // Nothing when unchanged; turning it on sorts the list.
    void SetSorted(bool sorted);
    bool CaseInsensitive() const { return FCaseInsensitive; }
    void SetCaseInsensitive(bool caseInsensitive) { FCaseInsensitive = caseInsensitive; }

    // Answers IID_IStrings besides the root identities; counts nothing.
    int32_t QueryInterface(const TGUID& iid, void** out) override;
    int32_t _AddRef() override { return 1; }
    int32_t _Release() override { return 1; }

private:
    // The item of a line as it is, nil for a line without one or outside.
    TStringItem* LineItem(int32_t index) const;
    // A new item with the text and object, appended; false (the item freed)
    // when the list cannot grow.
    bool AppendLine(std::u16string_view text, TCommonObject* object);

    TList* FLines;
    bool FCaseInsensitive = false;
    bool FSorted = false;
};
