/*
 * Tests THashList, which maps string keys to key items chained in buckets and remembers the last
 * key looked up, including the fact that it was absent. Counting subclasses record how many key
 * items and objects are made and freed and how often a key is hashed, which makes ownership and
 * cache hits visible. Key items belong to the list, while the objects added to them are freed or
 * released just when ClearKeys is asked to. Several tests look a key up right before removing or
 * adding it, so that a stale cache entry would give a wrong answer.
 */
#include "KivLib/kivHashLists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KivLib/kivHashUtils.h"
#include "KivLib/zuExceptions.h"

namespace {

// The counting classes keep a reference to one of these, so it must outlive the objects that
// report to it.
struct TLifeCounts {
    int Made = 0;
    int Freed = 0;
};

class TCountedObject : public TCommonObject {
public:
    explicit TCountedObject(TLifeCounts& counts) : FCounts(counts) { ++FCounts.Made; }
    // Counting here, not in a destructor, records the moment Free or the last release disposes of
    // the object.
    void Dispose() override
    {
        ++FCounts.Freed;
        TCommonObject::Dispose();
    }

private:
    TLifeCounts& FCounts;
};

class TCountedShared : public TCommonRefObject {
public:
    explicit TCountedShared(TLifeCounts& counts) : FCounts(counts) { ++FCounts.Made; }
    void Dispose() override
    {
        ++FCounts.Freed;
        TCommonRefObject::Dispose();
    }

private:
    TLifeCounts& FCounts;
};

// A key class of its own, and a count of its key items.
class TCountedKey : public TKeyItem {
public:
    TCountedKey(THashItem* bucket, const std::u16string& key, TLifeCounts& counts)
        : TKeyItem(bucket, key), FCounts(counts)
    {
        ++FCounts.Made;
    }
    void Dispose() override
    {
        ++FCounts.Freed;
        TKeyItem::Dispose();
    }

private:
    TLifeCounts& FCounts;
};

class TCountingHashList : public THashList {
public:
    TCountingHashList(int32_t buckets, TLifeCounts& keys) : THashList(buckets), Keys(keys) {}
    // The list makes its key items through this virtual method, so overriding it is enough to
    // count them and to use another key class.
    TKeyItem* CreateKeyItem(THashItem* bucket, const std::u16string& key) override
    {
        return New<TCountedKey>(bucket, key, Keys);
    }
    // Every lookup that does not come from the cache hashes the key.
    uint32_t Hash(const std::u16string& key) override
    {
        ++Hashes;
        return THashList::Hash(key);
    }
    TLifeCounts& Keys;
    int Hashes = 0;
};

struct THashListFixture : ::testing::Test {
    TLifeCounts KeyCounts;
    // KeyCounts is declared first because its reference is handed to the list here, and the list
    // still updates it when TearDown frees the remaining keys.
    TCountingHashList* List = New<TCountingHashList>(DefaultHashListBuckets, KeyCounts);
    void TearDown() override { Free(List); }

    TKeyItem* Lookup(const std::u16string& key)
    {
        // The pointer starts as a value that is neither null nor valid, so a Find that fails
        // without setting it to null is caught.
        TKeyItem* item = reinterpret_cast<TKeyItem*>(1);
        bool found = List->Find(key, item);
        EXPECT_EQ(found, item != nullptr) << "Find answers true exactly with a key item";
        return item;
    }
    // The keys of a bucket, oldest first, checking the links both ways.
    static std::vector<std::u16string> Chain(const THashItem* bucket)
    {
        std::vector<std::u16string> keys;
        const TKeyItem* previous = nullptr;
        for (TKeyItem* k = bucket ? bucket->OldestKey() : nullptr; k; k = k->Next()) {
            EXPECT_EQ(k->Previous(), previous);
            EXPECT_EQ(k->Bucket(), bucket);
            keys.push_back(k->Key());
            previous = k;
        }
        // The newest key must be the last one walked; for an empty chain both are null.
        if (bucket) {
            EXPECT_EQ(bucket->NewestKey(), previous);
        }
        return keys;
    }
};

}  // namespace

TEST_F(THashListFixture, TestThenAddThenFind)
{
    // This lookup caches the key as absent, and the add that follows must replace that entry.
    EXPECT_FALSE(List->Exists(u"filelog"));
    bool added = false;
    TKeyItem* item = List->GetOrAddEx(u"filelog", added);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(added);
    EXPECT_EQ(item->Key(), u"filelog");
    EXPECT_TRUE(List->Exists(u"filelog"));
    EXPECT_EQ(List->GetOrAddEx(u"filelog", added), item);
    EXPECT_FALSE(added);
    EXPECT_EQ(List->GetOrAdd(u"filelog"), item);
    EXPECT_EQ(Lookup(u"filelog"), item);
    EXPECT_EQ(List->Keys.Made, 1);  // made by the descendant's CreateKeyItem, once
}

TEST_F(THashListFixture, KeysAreComparedExactly)
{
    // U+0161 has the low byte 0x61, the same as 'a', so that key hashes like abc. A comparison of
    // the full units has to tell the two apart.
    const std::u16string keys[] = {u"abc", u"ABC", u"abc ", u"ab", u"", u"\u0161bc", u"a\u0000c"};
    std::vector<TKeyItem*> items;
    for (const auto& k : keys)
        items.push_back(List->GetOrAdd(k));
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(Lookup(keys[i]), items[i]) << i;
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(items[i], items[j]);
    }
    EXPECT_EQ(Lookup(u"Abc"), nullptr);
}

TEST_F(THashListFixture, TheCacheAnswersRepeatedLookupsOfOneKey)
{
    // The first lookup hashes the key and caches its absence; the next three calls reuse that
    // hash. Looking up other then takes the single cache slot, so slide is hashed again: 1 + 1 + 1
    // = 3.
    List->Exists(u"slide");
    List->GetOrAdd(u"slide");
    List->Exists(u"slide");
    TKeyItem* item;
    List->Find(u"slide", item);
    EXPECT_EQ(List->Hashes, 1);
    List->Exists(u"other");
    List->Exists(u"slide");
    EXPECT_EQ(List->Hashes, 3);
}

TEST_F(THashListFixture, RemoveFreesTheKeyItemButNotItsObjects)
{
    TLifeCounts objects;
    // The object lives on the stack, so the list must not free it when its key goes.
    TCountedObject object(objects);
    List->GetOrAdd(u"pic")->Add(&object);
    List->GetOrAdd(u"other")->Add(&object);
    EXPECT_TRUE(List->Exists(u"pic"));  // cached: found
    EXPECT_TRUE(List->Remove(u"pic"));
    EXPECT_EQ(List->Keys.Freed, 1);
    EXPECT_EQ(objects.Freed, 0);
    EXPECT_FALSE(List->Exists(u"pic"));
    EXPECT_EQ(Lookup(u"pic"), nullptr);
    EXPECT_FALSE(List->Remove(u"pic"));
    EXPECT_EQ(Lookup(u"other")->Get(0), &object);

    // Added again: a new key item, found at once and afterwards.
    bool added = false;
    TKeyItem* again = List->GetOrAddEx(u"pic", added);
    EXPECT_TRUE(added);
    EXPECT_EQ(again->Count(), 0);
    EXPECT_EQ(Lookup(u"pic"), again);
    EXPECT_EQ(List->Keys.Made, 3);
}

TEST_F(THashListFixture, FreeingAKeyItemDirectlyLeavesNoStaleCache)
{
    TKeyItem* item = List->GetOrAdd(u"direct");
    EXPECT_TRUE(List->Exists(u"direct"));
    // Freeing the item itself, without Remove, must also unlink it from its bucket and drop it
    // from the list's cache.
    Free(item);
    EXPECT_FALSE(List->Exists(u"direct"));

    // Another key's freeing leaves the cached key alone.
    TKeyItem* kept = List->GetOrAdd(u"kept");
    Free(List->GetOrAdd(u"gone"));
    EXPECT_EQ(Lookup(u"kept"), kept);
    Free(List->GetOrAdd(u"x"));
    EXPECT_EQ(Lookup(u"kept"), kept);
    EXPECT_EQ(Lookup(u"x"), nullptr);
}

TEST_F(THashListFixture, AKeyMadeOutsideGetOrAddIsFoundEvenWhenCachedAbsent)
{
    EXPECT_FALSE(List->Exists(u"late"));
    THashItem* bucket = List->GetBucket(HashWide(u"late"));
    // Constructing an item with a bucket links it in. It must also correct the cached answer that
    // the key is absent, because GetOrAdd is not involved.
    TKeyItem* item = New<TKeyItem>(bucket, u"late");
    EXPECT_EQ(Lookup(u"late"), item);
    Free(item);
}

TEST_F(THashListFixture, KeyItemRemovedDropsTheCacheOfThatKeyOnly)
{
    TKeyItem* a = List->GetOrAdd(u"a");
    TKeyItem* b = List->GetOrAdd(u"b");
    int hashes = List->Hashes;
    List->KeyItemRemoved(a);  // b is cached: kept
    List->Exists(u"b");
    EXPECT_EQ(List->Hashes, hashes);
    // This call drops the cache entry but does not unlink the item. The next lookup still finds b,
    // at the price of one more hash.
    List->KeyItemRemoved(b);
    EXPECT_EQ(Lookup(u"b"), b);
    EXPECT_EQ(List->Hashes, hashes + 1);
}

TEST(HashList, ChainsKeepTheOrderOfAddingThroughRemovals)
{
    // One bucket: every key is in the same chain.
    auto* list = New<THashList>(0);
    EXPECT_EQ(list->BucketCount(), 1);
    EXPECT_EQ(list->BucketAt(0), nullptr);  // made on first use
    for (const char16_t* k : {u"k1", u"k2", u"k3", u"k4", u"k5"})
        list->GetOrAdd(k);
    THashItem* bucket = list->BucketAt(0);
    ASSERT_NE(bucket, nullptr);
    EXPECT_EQ(bucket->Owner(), list);
    using V = std::vector<std::u16string>;
    EXPECT_EQ(THashListFixture::Chain(bucket), (V{u"k1", u"k2", u"k3", u"k4", u"k5"}));

    struct TStep {
        const char16_t* Removed;
        V Chain;
    };
    const TStep steps[] = {
        {u"k3", {u"k1", u"k2", u"k4", u"k5"}},  // middle
        {u"k1", {u"k2", u"k4", u"k5"}},         // oldest
        {u"k5", {u"k2", u"k4"}},                // newest
        {u"k2", {u"k4"}},
        {u"k4", {}},
    };
    // Each round looks the key up first, so the removal has to deal with a cached key as well as
    // with the links of its neighbours.
    for (const TStep& s : steps) {
        EXPECT_TRUE(list->Exists(s.Removed));
        EXPECT_TRUE(list->Remove(s.Removed));
        EXPECT_EQ(THashListFixture::Chain(bucket), s.Chain) << "after removing k" << char(s.Removed[1]);
        for (const auto& k : s.Chain)
            EXPECT_TRUE(list->Exists(k));
        EXPECT_FALSE(list->Exists(s.Removed));
    }
    // The bucket stays in place when its last key goes, so the pointer taken earlier is still good
    // and the chain starts afresh.
    list->GetOrAdd(u"k3");
    EXPECT_EQ(THashListFixture::Chain(bucket), (V{u"k3"}));
    Free(list);
}

TEST(HashList, HashesPastTheBucketCountWrapAround)
{
    auto* list = New<THashList>(251);
    THashItem* first = list->GetBucket(251);
    EXPECT_EQ(list->GetBucket(0), first);
    EXPECT_EQ(list->BucketAt(0), first);
    // The hash must be reduced as an unsigned number: 4294967295 % 251 = 122. As a signed -1 it
    // would not give a valid index.
    THashItem* last = list->GetBucket(0xFFFFFFFFu);
    EXPECT_EQ(list->BucketAt(0xFFFFFFFFu % 251), last);
    // GetBucket wraps a hash, but BucketAt takes a plain index and answers null outside the range.
    EXPECT_EQ(list->BucketAt(251), nullptr);
    EXPECT_EQ(list->BucketAt(-1), nullptr);
    // A key lands in the bucket of its hash.
    TKeyItem* item = list->GetOrAdd(u"Project.yal");
    EXPECT_EQ(item->Bucket(), list->BucketAt(static_cast<int32_t>(HashWide(u"Project.yal") % 251)));
    Free(list);
}

TEST(HashList, ManyKeysInFewBuckets)
{
    auto* list = New<THashList>(7);
    // The letter is i % 26 and the digit i / 26, which keeps the 200 names distinct: 27 gives B1.
    auto key = [](int i) { return u"C:\\SHOW\\IMG_" + std::u16string(1, char16_t(u'A' + i % 26)) +
                                  std::u16string(1, char16_t(u'0' + i / 26)) + u".JPG"; };
    // The count serves as a label here, so the later check shows that a key leads to its own item.
    for (int i = 0; i < 200; ++i)
        list->GetOrAdd(key(i))->SetCount(i);
    for (int i = 0; i < 200; i += 2)
        EXPECT_TRUE(list->Remove(key(i)));
    for (int i = 0; i < 200; ++i) {
        TKeyItem* item = nullptr;
        EXPECT_EQ(list->Find(key(i), item), i % 2 == 1) << i;
        if (item) {
            EXPECT_EQ(item->Count(), i);
        }
    }
    Free(list);
}

TEST(HashList, ClearKeysFreesTheObjectsWhenAsked)
{
    TLifeCounts plain, shared, keys;
    auto* list = New<TCountingHashList>(3, keys);
    auto* held = New<TCountedShared>(shared);
    for (int i = 0; i < 6; ++i) {
        TKeyItem* k = list->GetOrAdd(u"key" + std::u16string(1, char16_t(u'0' + i)));
        k->Add(New<TCountedObject>(plain));
        k->Add(New<TCountedShared>(shared));
        k->Add(held);
        // Add takes no reference of its own. The creator's reference plus these six make the 7
        // checked below, and ClearKeys gives six back.
        held->_AddRef();
    }
    EXPECT_EQ(held->RefCount(), 7);
    list->ClearKeys(true);
    EXPECT_EQ(keys.Made, 6);
    EXPECT_EQ(keys.Freed, 6);
    EXPECT_EQ(plain.Freed, 6);
    EXPECT_EQ(shared.Freed, 6);  // the held one lost six references, not its life
    EXPECT_EQ(held->RefCount(), 1);
    EXPECT_FALSE(list->Exists(u"key0"));
    EXPECT_NE(list->GetOrAdd(u"key0"), nullptr);  // still usable
    Free(list);
    // The last reference is released after the list is gone, which brings the count of freed
    // shared objects to 6 + 1.
    held->_Release();
    EXPECT_EQ(shared.Freed, 7);
}

TEST(HashList, TeardownFreesKeysButNotTheirObjects)
{
    TLifeCounts objects, keys;
    auto* list = New<TCountingHashList>(DefaultHashListBuckets, keys);
    std::vector<TCountedObject*> made;
    for (int i = 0; i < 300; ++i) {
        made.push_back(New<TCountedObject>(objects));
        list->GetOrAdd(u"name" + std::u16string(1, char16_t(u'A' + i % 60)) + std::u16string(1, char16_t(u'0' + i / 60)))
            ->Add(made.back());
    }
    list->ClearKeys(false);
    EXPECT_EQ(keys.Freed, 300);
    // ClearKeys(false) left the objects alive, so the first can be added again. Freeing the list
    // then disposes of this 301st key item but again not of the object.
    list->GetOrAdd(u"again")->Add(made[0]);
    Free(list);
    EXPECT_EQ(keys.Made, 301);
    EXPECT_EQ(keys.Freed, 301);
    EXPECT_EQ(objects.Freed, 0);
    for (TCountedObject* o : made)
        Free(o);
    EXPECT_EQ(objects.Freed, 300);
}
