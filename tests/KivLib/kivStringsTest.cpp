/*
 * Checks the string list: where sorting puts lines, how lines without an item behave, which calls
 * refuse a bad index and who frees attached objects. Every fixture test starts with a new empty
 * list, fills it mostly through Fill and compares its whole content through Lines. Objects that
 * count their own disposal hang on the lines, and since the list leaves them alive unless
 * ClearObjects(true) is called, the tests free them by hand.
 */
#include "KivLib/kivStrings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KivLib/zuExceptions.h"
#include "support/TestSupport.h"

namespace {

using TLines = std::vector<std::u16string>;

// Counts how often objects of this kind are freed.
class TCountedObject : public TCommonObject {
public:
    // Keeps a reference, so the counter must outlive the object; the tests declare it before
    // creating the object.
    explicit TCountedObject(int& freed) : FFreed(freed) {}
    void Dispose() override
    {
        ++FFreed;
        // Comes last, so that FFreed is not touched after the base class has disposed of the
        // object.
        TCommonObject::Dispose();
    }

private:
    int& FFreed;
};

class TCountedShared : public TCommonRefObject {
public:
    explicit TCountedShared(int& freed) : FFreed(freed) {}
    void Dispose() override
    {
        ++FFreed;
        TCommonRefObject::Dispose();
    }

private:
    int& FFreed;
};

struct TStringListFixture : ::testing::Test {
    TStringList* List = New<TStringList>();
    void TearDown() override { Free(List); }

    void Fill(const TLines& lines, TStringList* list = nullptr)
    {
        for (const auto& s : lines)
            (list ? list : List)->Add(s);
    }
    // Reads through GetString, so a line without an item shows up as an empty text and can't be
    // told from a filled empty one.
    TLines Lines(TStringList* list = nullptr)
    {
        list = list ? list : List;
        TLines v;
        for (int32_t i = 0; i < list->GetCount(); ++i)
            v.push_back(list->GetString(i));
        return v;
    }
    std::u16string_view Empty;
};

std::string AbortMessage(const std::function<void()>& f)
{
    TDebugOutCapture quiet;
    return RaisedMessage<EAbort>(f);
}

TEST_F(TStringListFixture, ASortedListInsertsEachTextInOrderAndKeepsDuplicatesTogether)
{
    List->SetSorted(true);
    Fill({u"b", u"a", u"c"});
    EXPECT_EQ(Lines(), (TLines{u"a", u"b", u"c"}));
    int32_t at = List->Add(u"b");
    // A search for the place of an equal text may end before or after the b at index 1, so both
    // answers are allowed.
    EXPECT_TRUE(at == 1 || at == 2);
    EXPECT_EQ(Lines(), (TLines{u"a", u"b", u"b", u"c"}));

    // Setting a text and inserting anywhere sort again.
    List->SetString(0, u"z");
    EXPECT_EQ(Lines(), (TLines{u"b", u"b", u"c", u"z"}));
    // The index is only a wish in a sorted list: y is asked for at 0 and ends up at 3, between c
    // and z.
    EXPECT_TRUE(List->Insert(0, u"y"));
    EXPECT_EQ(Lines(), (TLines{u"b", u"b", u"c", u"y", u"z"}));
}

TEST_F(TStringListFixture, TurningSortingOnSortsWhatIsThere)
{
    Fill({u"pear", u"Apple", u"apple", u"fig"});
    List->SetSorted(true);
    EXPECT_EQ(Lines(), (TLines{u"Apple", u"apple", u"fig", u"pear"}));  // binary order: upper case first
    int32_t index = -1;
    EXPECT_TRUE(List->FindString(u"fig", index));
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(List->FindString(u"grape", index));
    // A miss still sets the index, to the place where the key would have to go: grape falls
    // between fig at 2 and pear at 3.
    EXPECT_EQ(index, 3);
}

TEST_F(TStringListFixture, IndexOfFollowsCaseAndSorting)
{
    struct TCase {
        bool CaseInsensitive;
        bool Sorted;
        const char16_t* Key;
        int32_t Expected;
    };
    const TCase cases[] = {
        {false, false, u"b", 1}, {false, false, u"B", -1}, {true, false, u"B", 1},
        {false, true, u"b", 1},  {false, true, u"B", -1},  {true, true, u"B", 1},
        {false, false, u"", -1}, {true, true, u"zz", -1},  {false, false, u"bb", -1},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        auto* list = New<TStringList>();
        list->SetCaseInsensitive(c.CaseInsensitive);
        Fill({u"a", u"b", u"c"}, list);
        list->SetSorted(c.Sorted);
        EXPECT_EQ(list->IndexOf(c.Key), c.Expected) << "case " << i;
        Free(list);
    }
}

TEST_F(TStringListFixture, CompareTextIsBinaryUnlessCaseIsIgnored)
{
    struct TCase {
        const char16_t* A;
        const char16_t* B;
        int32_t Binary;
        int32_t IgnoringCase;
    };
    // The results are exactly -1, 0 or 1. In binary order B (0x42) comes before a (0x61); with
    // case ignored it is b against a and comes after. A text that is the start of another one
    // comes first either way.
    const TCase cases[] = {
        {u"a", u"ab", -1, -1}, {u"ab", u"a", 1, 1}, {u"B", u"a", -1, 1},
        {u"abc", u"ABC", 1, 0}, {u"", u"", 0, 0},   {u"", u"a", -1, -1},
    };
    for (const auto& c : cases) {
        List->SetCaseInsensitive(false);
        EXPECT_EQ(List->CompareText(c.A, c.B), c.Binary);
        EXPECT_EQ(List->SameText(c.A, c.B), c.Binary == 0);
        List->SetCaseInsensitive(true);
        EXPECT_EQ(List->CompareText(c.A, c.B), c.IgnoringCase);
        EXPECT_EQ(List->SameText(c.A, c.B), c.IgnoringCase == 0);
    }
}

TEST_F(TStringListFixture, NeverFilledLinesReadEmptyAndGetAnItemOnFirstUse)
{
    List->SetCount(3);
    EXPECT_EQ(List->GetObject(0), nullptr);  // in range, no item: no fault
    EXPECT_EQ(List->CompareWith(&Empty, 1), 0);
    EXPECT_EQ(List->GetString(1), u"");
    EXPECT_EQ(List->IndexOf(u""), 0);
    // Line 1 has an item now: it sorts after the lines without one.
    EXPECT_EQ(List->Compare(1, 0), 1);
    EXPECT_EQ(List->Compare(0, 1), -1);
    EXPECT_EQ(List->Compare(0, 2), 0);
    EXPECT_EQ(List->GetString(3), u"");
    EXPECT_EQ(List->GetItem(3), nullptr);
    EXPECT_EQ(List->GetItem(-1), nullptr);
    EXPECT_NE(List->GetItem(2), nullptr);
}

TEST_F(TStringListFixture, LinesWithoutItemsSortFirstAndTheEmptyKeyFindsEmptyLines)
{
    List->SetCount(2);
    Fill({u"b", u"", u"a"});
    List->SetSorted(true);
    // The two never-filled lines, then the filled empty one, then the rest.
    EXPECT_EQ(List->Compare(0, 2), -1);
    EXPECT_EQ(List->Compare(1, 2), -1);
    EXPECT_EQ(Lines(), (TLines{u"", u"", u"", u"a", u"b"}));
    // Three lines match the empty key and the search may meet any of them, so only a hit is asked
    // for.
    EXPECT_GE(List->IndexOf(u""), 0);

    // A sorted list that holds only filled lines finds its empty text too.
    auto* filled = New<TStringList>();
    filled->SetSorted(true);
    Fill({u"x", u"", u"y"}, filled);
    EXPECT_EQ(filled->IndexOf(u""), 0);
    EXPECT_EQ(filled->IndexOf(u"y"), 2);
    Free(filled);
}

TEST_F(TStringListFixture, IndexChecksOfGetObjectAndSetString)
{
    Fill({u"a", u"b"});
    for (int32_t bad : {-1, 2, 100}) {
        EXPECT_NE(AbortMessage([&] { List->GetObject(bad); }).find("'Assertion failure'"), std::string::npos);
        EXPECT_NE(AbortMessage([&] { List->SetString(bad, u"x"); }).find("'Assertion failure'"), std::string::npos);
    }
    EXPECT_EQ(Lines(), (TLines{u"a", u"b"}));
    // The lenient ones answer quietly.
    EXPECT_EQ(List->GetString(2), u"");
    EXPECT_EQ(List->DeleteAndGetObject(2), nullptr);
    List->Delete(-1);
    EXPECT_EQ(List->GetCount(), 2);
}

TEST_F(TStringListFixture, InsertTakesIndicesFromZeroToCount)
{
    Fill({u"a", u"b"});
    struct TCase {
        int32_t Index;
        bool Result;
        TLines After;
    };
    // The cases build on each other, each After being the start of the next. Index 2 equals the
    // count in the first case and appends; index 4 is one too far for three lines and leaves the
    // list as it was.
    const TCase cases[] = {
        {2, true, {u"a", u"b", u"x"}},
        {4, false, {u"a", u"b", u"x"}},
        {-1, false, {u"a", u"b", u"x"}},
        {0, true, {u"x", u"a", u"b", u"x"}},
        {2, true, {u"x", u"a", u"x", u"b", u"x"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(List->Insert(c.Index, u"x"), c.Result) << c.Index;
        EXPECT_EQ(Lines(), c.After) << c.Index;
    }
}

TEST_F(TStringListFixture, DeleteAndGetObjectHandsTheObjectBack)
{
    int freed = 0;
    auto* object = New<TCountedObject>(freed);
    List->AddObject(u"a", object);
    List->Add(u"b");
    List->SetCount(3);
    // Deleting from the end keeps the indices of the lines still to come. Both null answers still
    // remove their line, as the count of 0 below shows.
    EXPECT_EQ(List->DeleteAndGetObject(2), nullptr);  // no item
    EXPECT_EQ(List->DeleteAndGetObject(1), nullptr);  // an item without object
    EXPECT_EQ(List->DeleteAndGetObject(0), object);
    EXPECT_EQ(List->GetCount(), 0);
    EXPECT_EQ(freed, 0);
    Free(object);
    EXPECT_EQ(freed, 1);
}

TEST_F(TStringListFixture, ClearAndSetCountFreeItemsButNotObjects)
{
    int freed = 0;
    auto* a = New<TCountedObject>(freed);
    auto* b = New<TCountedObject>(freed);
    List->AddObject(u"a", a);
    List->AddObject(u"b", b);
    List->SetCount(1);
    EXPECT_EQ(List->GetCount(), 1);
    List->SetCount(3);
    EXPECT_EQ(Lines(), (TLines{u"a", u"", u""}));
    EXPECT_EQ(List->GetObject(1), nullptr);
    // A negative count is ignored, not taken as zero.
    List->SetCount(-1);
    EXPECT_EQ(List->GetCount(), 3);
    List->Clear();
    EXPECT_EQ(List->GetCount(), 0);
    EXPECT_EQ(freed, 0);
    Free(a);
    Free(b);
}

TEST_F(TStringListFixture, ClearObjectsFreesAndReleasesTheObjectsOfFilledLines)
{
    int freed = 0;
    auto* shared = New<TCountedShared>(freed);
    shared->_AddRef();  // one reference stays with the test
    auto* plain = New<TCountedObject>(freed);
    List->AddObject(u"plain", plain);
    // Leaves a gap in the middle: plain is at 0, shared at 3 and the text without object at 4, so
    // clearing has to pass over lines without an item and items without an object.
    List->SetCount(3);  // lines 1 and 2 never filled
    List->AddObject(u"shared", shared);
    List->Add(u"no object");
    List->ClearObjects(false);
    EXPECT_EQ(freed, 0);  // without the flag only the items go
    Free(plain);

    List->AddObject(u"plain", New<TCountedObject>(freed));
    List->SetCount(3);
    List->AddObject(u"shared", shared);
    List->Add(u"no object");
    List->ClearObjects(true);
    // One from Free(plain) and one from the second plain object. The shared one is not in the
    // count: the test's reference keeps it alive until _Release makes it 3.
    EXPECT_EQ(freed, 2);
    EXPECT_EQ(shared->RefCount(), 1);
    EXPECT_EQ(List->GetCount(), 0);
    shared->_Release();
    EXPECT_EQ(freed, 3);
}

TEST_F(TStringListFixture, AssignCopiesTextsAndObjectsReadingTheOthersLines)
{
    int freed = 0;
    auto* object = New<TCountedObject>(freed);
    auto* other = New<TStringList>();
    other->AddObject(u"b", object);
    other->SetCount(3);  // never-filled lines are read through GetItem
    other->SetString(2, u"a");
    Fill({u"old", u"old", u"old", u"old"});
    List->SetSorted(true);
    List->Assign(other);
    EXPECT_EQ(Lines(), (TLines{u"", u"a", u"b"}));
    EXPECT_EQ(List->GetObject(2), object);
    EXPECT_NE(other->GetItem(1), nullptr);

    List->Assign(List);  // itself: unchanged
    EXPECT_EQ(Lines(), (TLines{u"", u"a", u"b"}));
    List->Assign(static_cast<TStringList*>(nullptr));
    EXPECT_EQ(List->GetCount(), 0);
    Free(other);
    Free(object);
}

TEST_F(TStringListFixture, AssignStringsKeepsTheObjectsOfExistingLines)
{
    int freed = 0;
    auto* object = New<TCountedObject>(freed);
    List->AddObject(u"x", object);
    auto* source = New<TStringList>();
    Fill({u"one", u"two"}, source);
    IStrings* strings = source;
    List->AssignStrings(strings);
    EXPECT_EQ(Lines(), (TLines{u"one", u"two"}));
    EXPECT_EQ(List->GetObject(0), object);
    EXPECT_EQ(List->GetObject(1), nullptr);
    Free(source);
    Free(object);
}

TEST_F(TStringListFixture, AddListAndAddStringsAppendThenSortOnce)
{
    List->SetSorted(true);
    Fill({u"b", u"c"});
    auto* source = New<TStringList>();
    Fill({u"d", u"a"}, source);
    List->AddStrings(source);
    EXPECT_EQ(Lines(), (TLines{u"a", u"b", u"c", u"d"}));

    int freed = 0;
    auto* object = New<TCountedObject>(freed);
    source->Clear();
    source->AddObject(u"e", object);
    source->SetCount(2);
    List->AddList(source);
    EXPECT_EQ(Lines(), (TLines{u"", u"a", u"b", u"c", u"d", u"e"}));
    EXPECT_EQ(List->GetObject(5), object);

    // The list added to itself doubles once; it does not chase its own end.
    List->SetSorted(false);
    List->SetCount(2);
    List->AddList(List);
    EXPECT_EQ(Lines(), (TLines{u"", u"a", u"", u"a"}));
    List->AddStrings(List);
    EXPECT_EQ(List->GetCount(), 8);
    Free(source);
    Free(object);
}

TEST_F(TStringListFixture, FindStringRangeCutsTheRangeToTheList)
{
    List->SetSorted(true);
    Fill({u"a", u"c", u"e"});
    struct TCase {
        const char16_t* Key;
        int32_t Lo;
        int32_t Hi;
        bool Found;
        int32_t Index;
    };
    const TCase cases[] = {
        {u"e", -5, 1000, true, 2}, {u"f", -5, 1000, false, 3}, {u"0", -5, 1000, false, 0},
        {u"d", -5, 1000, false, 2}, {u"e", 0, 1, false, 2},      {u"a", 1, 2, false, 1},
    };
    for (const auto& c : cases) {
        int32_t index = -1;
        EXPECT_EQ(List->FindStringRange(c.Key, c.Lo, c.Hi, index), c.Found);
        EXPECT_EQ(index, c.Index);
    }
}

TEST_F(TStringListFixture, SortRangeCutsTheRangeToTheList)
{
    Fill({u"d", u"c", u"b", u"a"});
    List->SortRange(-3, 1);
    EXPECT_EQ(Lines(), (TLines{u"c", u"d", u"b", u"a"}));
    List->SortRange(2, 99);
    EXPECT_EQ(Lines(), (TLines{u"c", u"d", u"a", u"b"}));
}

TEST_F(TStringListFixture, TheInterfaceReachesTheListAndCountsNothing)
{
    void* out = nullptr;
    ASSERT_EQ(List->QueryInterface(IID_IStrings, &out), S_OK_RESULT);
    auto* strings = static_cast<IStrings*>(out);
    EXPECT_EQ(strings, static_cast<IStrings*>(List));
    // The counting calls answer 1 whatever came before. Even one _Release more than _AddRef leaves
    // the list alive, so it has to be ended through Free.
    EXPECT_EQ(strings->_AddRef(), 1);
    EXPECT_EQ(strings->_Release(), 1);
    EXPECT_EQ(strings->_Release(), 1);  // still alive

    EXPECT_EQ(strings->Add(u"b"), 0);
    EXPECT_TRUE(strings->Insert(0, u"a"));
    strings->SetCount(3);
    strings->SetString(2, u"c");
    EXPECT_EQ(strings->GetCount(), 3);
    EXPECT_EQ(strings->GetString(2), u"c");
    strings->Delete(0);
    EXPECT_EQ(Lines(), (TLines{u"b", u"c"}));

    auto* other = New<TStringList>();
    other->Add(u"z");
    strings->Assign(static_cast<IStrings*>(other));
    EXPECT_EQ(Lines(), (TLines{u"z"}));
    strings->Clear();
    EXPECT_EQ(List->GetCount(), 0);

    EXPECT_EQ(List->QueryInterface(IID_ICommonObject, &out), S_OK_RESULT);
    EXPECT_EQ(static_cast<ICommonObject*>(out)->GetObject(), List);
    Free(other);
}

TEST(StringItem, AssignCopiesTextAndObject)
{
    auto* a = New<TStringItem>();
    auto* b = New<TStringItem>();
    a->SetText(u"text");
    // Any object would do here; the item itself saves creating another.
    a->SetObject(a);
    b->Assign(a);
    EXPECT_EQ(b->Text(), u"text");
    EXPECT_EQ(b->Object(), a);
    b->Assign(nullptr);
    EXPECT_EQ(b->Text(), u"");
    EXPECT_EQ(b->Object(), nullptr);
    Free(a);
    Free(b);
}

}  // namespace
