/*
 * Maps wide-string keys to key items in a fixed array of buckets, each holding a doubly linked
 * chain. The calls that take a key go through Lookup, which hashes it, walks the chain from the
 * oldest key and leaves the result in a one-entry cache that the caller then reads. Key items link
 * and unlink themselves as they are made and destroyed, and they also reset that cache, so the
 * list must outlive its keys.
 */
#include "kivHashLists.h"

#include "kivHashUtils.h"
#include "zuExceptions.h"

// ---- TKeyItem -----------------------------------------------------------------------

void TKeyItem::AfterConstruction()
{
    TList::AfterConstruction();
    KivAssert(FBucket != nullptr);
    // Appending at the newest end keeps the order of adding: with A in the bucket, adding B gives
    // A.FNext = B, FOldest = A and FNewest = B.
    FPrevious = FBucket->FNewest;
    FNext = nullptr;
    if (FPrevious)
        FPrevious->FNext = this;
    else
        FBucket->FOldest = this;
    FBucket->FNewest = this;
    // A cached "absent" for this very key is wrong from now on. (A cached
    // older key of the same text stays right: lookups find the oldest.)
    THashList* owner = FBucket->FOwner;
    if (owner && owner->FCachedBucket == FBucket && !owner->FCachedKeyItem && owner->FCachedKey == FKey)
        owner->DropCache();
}

void TKeyItem::BeforeDestruction()
{
    KivAssert(FBucket != nullptr);
    // A key without a neighbour on one side must be the bucket's end on that side; this is checked
    // before a pointer changes.
    KivAssert((FPrevious || FBucket->FOldest == this) && (FNext || FBucket->FNewest == this));
    if (FPrevious)
        FPrevious->FNext = FNext;
    else
        FBucket->FOldest = FNext;
    if (FNext)
        FNext->FPrevious = FPrevious;
    else
        FBucket->FNewest = FPrevious;
    FPrevious = nullptr;
    FNext = nullptr;
    THashList* owner = FBucket->FOwner;
    // Otherwise the next lookup of the same text would hand out the freed key item.
    if (owner && owner->FCachedKeyItem == this)
        owner->DropCache();
    TList::BeforeDestruction();
}

// ---- THashItem ------------------------------------------------------------------------

void THashItem::Dispose()
{
    ClearKeys(false);
    TCommonObject::Dispose();
}

void THashItem::ClearKeys(bool freeObjects)
{
    // The loop ends because each destroyed key moves FOldest on to its successor in
    // BeforeDestruction.
    while (TKeyItem* key = FOldest) {
        if (freeObjects)
            key->FreeItems();
        key->Destroy();
    }
}

// ---- THashList ------------------------------------------------------------------------

THashList::THashList(int32_t bucketCount) : FBuckets(static_cast<size_t>(bucketCount < 1 ? 1 : bucketCount), nullptr)
{
}

void THashList::Dispose()
{
    for (size_t i = FBuckets.size(); i-- > 0;) {
        Free(FBuckets[i]);
        FBuckets[i] = nullptr;
    }
    FBuckets.clear();
    // Freed keys reset the cache only when it points at them; a cached absent key would still name
    // a freed bucket.
    DropCache();
    TCommonObject::Dispose();
}

uint32_t THashList::Hash(const std::u16string& key)
{
    return HashWide(key);
}

THashItem* THashList::GetBucket(uint32_t hash)
{
    // With 251 buckets, hash 1000 goes to bucket 1000 mod 251 = 247.
    THashItem*& bucket = FBuckets[hash % FBuckets.size()];
    if (!bucket)
        bucket = New<THashItem>(this);
    return bucket;
}

TKeyItem* THashList::CreateKeyItem(THashItem* bucket, const std::u16string& key)
{
    return New<TKeyItem>(bucket, key);
}

void THashList::KeyItemRemoved(TKeyItem* item)
{
    if (FCachedKeyItem == item)
        DropCache();
}

void THashList::DropCache()
{
    FCachedBucket = nullptr;
    FCachedKey.clear();
    FCachedKeyItem = nullptr;
}

void THashList::Lookup(const std::u16string& key)
{
    // FCachedBucket tells whether the cache is filled, since an empty key and a null item are both
    // valid contents.
    if (FCachedBucket && FCachedKey == key)
        return;
    THashItem* bucket = GetBucket(Hash(key));
    TKeyItem* found = bucket->OldestKey();
    while (found && found->Key() != key)
        found = found->Next();
    // The cache is invalid until all three are set (the copy may raise).
    FCachedBucket = nullptr;
    FCachedKey = key;
    FCachedKeyItem = found;
    FCachedBucket = bucket;
}

bool THashList::Exists(const std::u16string& key)
{
    Lookup(key);
    return FCachedKeyItem != nullptr;
}

TKeyItem* THashList::GetOrAdd(const std::u16string& key)
{
    bool added;
    return GetOrAddEx(key, added);
}

TKeyItem* THashList::GetOrAddEx(const std::u16string& key, bool& added)
{
    Lookup(key);
    added = false;
    if (!FCachedKeyItem) {
        // Saved first, because linking the new item resets FCachedBucket.
        THashItem* bucket = FCachedBucket;
        TKeyItem* item = CreateKeyItem(bucket, key);
        // The new key dropped the cached "absent"; cache the key item.
        FCachedBucket = nullptr;
        FCachedKey = key;
        FCachedKeyItem = item;
        FCachedBucket = bucket;
        added = true;
    }
    return FCachedKeyItem;
}

bool THashList::Find(const std::u16string& key, TKeyItem*& item)
{
    Lookup(key);
    item = FCachedKeyItem;
    return item != nullptr;
}

bool THashList::Remove(const std::u16string& key)
{
    Lookup(key);
    TKeyItem* item = FCachedKeyItem;
    if (!item)
        return false;
    item->Destroy();
    return true;
}

void THashList::ClearKeys(bool freeObjects)
{
    for (size_t i = FBuckets.size(); i-- > 0;)
        if (FBuckets[i])
            FBuckets[i]->ClearKeys(freeObjects);
}

THashItem* THashList::BucketAt(int32_t index) const
{
    // The cast makes a negative index huge, so one comparison rejects both -1 and an index past
    // the end.
    return static_cast<uint32_t>(index) < FBuckets.size() ? FBuckets[index] : nullptr;
}
