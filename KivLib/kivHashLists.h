// Hash list: wide-string keys, compared exactly (case-sensitive, unit by
// unit), each mapped to a list of objects.
//
// The key item is itself the list of the key's objects (TKeyItem is a
// TList). Keys live in a fixed number of buckets chosen at creation (251 in
// most uses); the keys of one bucket form a chain in the order they were
// added. A bucket is made on first use.
//
// Ownership: the hash list owns its buckets and key items, never the
// objects in the keys' lists: Remove and the list's teardown free key items
// only. ClearKeys (true) disposes of the objects as TList::FreeItems does
// (a TCommonRefObject is released, any other object freed).
//
// The list remembers the last key it looked up (also an absent one), since
// callers typically test a key and then fetch it. A key item that is freed
// drops that cache itself, so a key item may be freed directly.
//
// No locking, and lookups change the cache: even readers on several threads
// must share a hash list only under a lock of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kivLists.h"
#include "zuTypes.h"

// The bucket count of most hash lists.
constexpr int32_t DefaultHashListBuckets = 251;

class THashList;
class THashItem;

// One key and its list of objects.
class TKeyItem : public TList {
public:
    TKeyItem(THashItem* bucket, std::u16string key) : FBucket(bucket), FKey(std::move(key)) {}

    // Links the key as the newest of its bucket; a key item without a bucket
    // fails the check "Assertion failure".
    void AfterConstruction() override;
    // Fails the check when it has no bucket or its chain is inconsistent;
    // unlinks the key and drops the owner's cache when it refers to this key.
    void BeforeDestruction() override;

    THashItem* Bucket() const { return FBucket; }
    // The keys of the bucket added before and after this one.
    TKeyItem* Previous() const { return FPrevious; }
    TKeyItem* Next() const { return FNext; }
    const std::u16string& Key() const { return FKey; }

private:
    THashItem* FBucket;
    TKeyItem* FPrevious = nullptr;
    TKeyItem* FNext = nullptr;
    std::u16string FKey;
};

// One bucket: the chain of its keys, oldest to newest.
class THashItem : public TCommonObject {
public:
    explicit THashItem(THashList* owner) : FOwner(owner) {}

    // ClearKeys (false).
    void Dispose() override;
    // Frees every key of the bucket, oldest first; with freeObjects, each
    // key's objects are disposed of first (TList::FreeItems).
    void ClearKeys(bool freeObjects);

    THashList* Owner() const { return FOwner; }
    TKeyItem* OldestKey() const { return FOldest; }
    TKeyItem* NewestKey() const { return FNewest; }

private:
    friend class TKeyItem;
    THashList* FOwner;
    TKeyItem* FOldest = nullptr;
    TKeyItem* FNewest = nullptr;
};

class THashList : public TCommonObject {
public:
    // A bucket count below 1 is taken as 1.
    explicit THashList(int32_t bucketCount);

    // Frees the buckets, last to first, and with them the keys; the keys'
    // objects stay.
    void Dispose() override;
    // HashWide of the key.
    virtual uint32_t Hash(const std::u16string& key);
    // The bucket number hash mod BucketCount, made when it does not exist.
    virtual THashItem* GetBucket(uint32_t hash);
    // A new key item for the key, linked into the bucket; descendants make
    // their own key class here.
    virtual TKeyItem* CreateKeyItem(THashItem* bucket, const std::u16string& key);
    // Drops the lookup cache when it refers to the key item.
    virtual void KeyItemRemoved(TKeyItem* item);
    virtual bool Exists(const std::u16string& key);
    // The key's item, made with CreateKeyItem when the key is absent.
    virtual TKeyItem* GetOrAdd(const std::u16string& key);
    // The same; added tells whether the key item was made now.
    virtual TKeyItem* GetOrAddEx(const std::u16string& key, bool& added);
    // True and the key's item when the key exists; false and nil otherwise.
    virtual bool Find(const std::u16string& key, TKeyItem*& item);

    // Frees the key's item (not its objects); false when the key is absent.
    bool Remove(const std::u16string& key);
    // Frees every key, bucket by bucket from the last to the first; with
    // freeObjects the keys' objects are disposed of first.
    void ClearKeys(bool freeObjects);

    int32_t BucketCount() const { return static_cast<int32_t>(FBuckets.size()); }
    // Bucket number index when it has been made, else nil (also out of range).
    THashItem* BucketAt(int32_t index) const;

protected:
    // Makes the key the cached one, with its bucket (made on the way) and its
    // key item or nil. Nothing when the key is the cached one already.
    void Lookup(const std::u16string& key);

private:
    friend class TKeyItem;
    void DropCache();

    std::vector<THashItem*> FBuckets;
    std::u16string FCachedKey;
    THashItem* FCachedBucket = nullptr;
    TKeyItem* FCachedKeyItem = nullptr;
};
