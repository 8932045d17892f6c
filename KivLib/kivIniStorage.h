// The ini document model. Every line of an ini text is one item that keeps
// its own text, so a document that is read, changed here and written back
// keeps every line it did not touch: blank lines, comments, malformed lines.
//
//   TIniStorage (the document): the lines before the first section, then
//     the sections (TIniSection: "[name]" and its lines);
//   sections and nested objects (TIniObject: "object name[: value]" ...
//     "end") hold keys (TIniIdent: "name=value"), comments (TIniComment),
//     plain text lines (TIniTextLine), blank lines (TIniEmptyLine) and
//     further objects; an object's last child is the "end" line that closed
//     it.
//
// Lookups ignore case: keys and sections are indexed by their lower-cased
// names (keys in 251 buckets per section or object, sections in 9973 per
// document); among keys of equal name the one registered last is found. A
// section name that comes again in the document continues the first section
// of that name (see TIniSection).
//
// Columns are 1-based character positions in an item's own line (UTF-16).
//
// Building a document (what a parser does): make an item with New<T> and the
// text and columns of its line, then attach it with SetOwner to the
// collection it belongs to; attaching registers keys and sections. Items may
// be of classes derived from the ones here; every rule applies to them
// alike.
//
// Ownership: a collection owns its children. Freeing an item takes it out of
// its owner; freeing or clearing a collection frees its children, last to
// first. Freeing a registered section frees every section of the same name.
//
// Depth: no operation recurses over the nesting of objects (teardown, saving
// and copying walk the tree with loops), so objects may nest to any depth.
//
// Raises: EAbort (failed checks) for misuse of the model: children for a
// line item, columns outside the line, copying the document into something,
// a copy into its own subtree. Content never raises: any names, empty ones
// included, make a document.
//
// Memory: items and their texts come from the ini heap (IniHeap below).
//
// Threads: no locking; one thread at a time per document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "kivIniInterfaces.h"
#include "zuTypes.h"

// AddressSanitizer (g++ tells by __SANITIZE_ADDRESS__, clang by a feature):
// the ini heap poisons what it has not handed out.
#if defined(__SANITIZE_ADDRESS__)
#define YAL_INI_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define YAL_INI_ASAN 1
#endif
#endif

class TIniCollection;
class TIniIdentList;
class TIniObject;
class TIniSection;
class TIniStorage;

// Bucket counts of the key index of a section or object, and of the section
// index of a document.
constexpr int32_t IniKeyBuckets = 251;
constexpr int32_t IniSectionBuckets = 9973;

// The check of children for a line item: its class name, then this.
constexpr const char* IniNoSubitemsText = " cann`t has subitems";
// The check of copying a whole document into another collection.
constexpr const char* IniMethodNotApplicableText = "Method not applicable";

// An object class that implements an ini interface besides ICommonObject:
// the interface's query, add-reference and release are the object's own (a
// plain object counts nothing; its owner frees it).
template <class TBase, class TIntf>
class TIniInterfaced : public TBase, public TIntf {
public:
    using TBase::TBase;
    int32_t QueryInterface(const TGUID& iid, void** out) override { return TBase::QueryInterface(iid, out); }
    int32_t _AddRef() override { return TBase::_AddRef(); }
    int32_t _Release() override { return TBase::_Release(); }
};

// ---- the ini heap ------------------------------------------------------------

// Where items and their texts live. A loaded document is hundreds of
// thousands of small items and texts made one after another and mostly freed
// together, so they are handed out front to back from blocks of BlockSize
// bytes: from one shared current block for all threads, taken under a short
// lock, or from the block of a cursor of a thread's own (TCursor). A block
// goes back to the global allocator when everything handed out from it has
// been released, by whichever thread. Requests above Largest bytes go to the
// global allocator directly. Memory released inside a block is not reused
// before the whole block goes (in the sanitizer build it is poisoned, so a
// use after release is still reported).
namespace IniHeap {
constexpr size_t BlockSize = 32 * 1024;
constexpr size_t Largest = 2048;

struct TBlock;
// The block a cursor fills: its next free byte, its end, and the pieces
// handed out from it.
struct TBlockCursor {
    TBlock* Block = nullptr;
    char* At = nullptr;
    char* End = nullptr;
    int64_t Count = 0;
};

// Every piece takes a multiple of 8 bytes (at least 8), so 8-byte alignment
// is free.
inline size_t PieceSize(size_t size)
{
    return size ? (size + 7) & ~size_t(7) : 8;
}

// The place for size bytes (a piece size) at the alignment in the cursor's
// block, or nil when they do not fit.
inline char* Take(TBlockCursor& cursor, size_t size, size_t align)
{
    char* at = cursor.At;
    if (!at)
        return nullptr;
    if (align > 8)
        at = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(at) + (align - 1)) & ~uintptr_t(align - 1));
    if (size_t(cursor.End - at) < size)
        return nullptr;
    cursor.At = at + size;
    ++cursor.Count;
    return at;
}

class TCursor;
// Allocate's other cases: a new block, the shared cursor, large pieces, and
// every piece of the sanitizer build (which unpoisons it).
void* AllocateElse(size_t size, size_t align, TCursor* cursor);
void* Allocate(size_t size, size_t align, TCursor* cursor);

// A cursor of its own for one thread at a time (a parser keeps one while it
// loads a document): what it hands out comes from blocks that only it fills,
// without the lock of the shared cursor. The pieces are released as any
// others, by any thread; its last block goes once it is gone and they all
// are back.
class TCursor {
public:
    TCursor() = default;
    ~TCursor();
    TCursor(const TCursor&) = delete;
    TCursor& operator=(const TCursor&) = delete;

private:
    friend void* Allocate(size_t size, size_t align, TCursor* cursor);
    friend void* AllocateElse(size_t size, size_t align, TCursor* cursor);
    TBlockCursor FBlock;
};

// Storage of size bytes aligned to align (a power of two, at most 16), from
// the cursor, or from the shared cursor when it is nil. A cursor's piece
// that fits its block is handed out here.
inline void* Allocate(size_t size, size_t align, TCursor* cursor = nullptr)
{
#if !defined(YAL_INI_ASAN)
    if (cursor && size <= Largest)
        if (char* at = Take(cursor->FBlock, PieceSize(size), align))
            return at;
#endif
    return AllocateElse(size, align, cursor);
}
// Gives back what Allocate handed out, with the same size.
void Release(void* p, size_t size) noexcept;
// The blocks taken from the global allocator and not given back yet.
int64_t BlocksInUse();
}  // namespace IniHeap

// A standard allocator on the ini heap.
template <class T>
struct TIniAllocator {
    using value_type = T;
    TIniAllocator() = default;
    template <class U>
    TIniAllocator(const TIniAllocator<U>&)
    {
    }
    T* allocate(size_t n)
    {
        if (n > size_t(-1) / sizeof(T))
            throw std::bad_alloc();
        return static_cast<T*>(IniHeap::Allocate(n * sizeof(T), alignof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { IniHeap::Release(p, n * sizeof(T)); }
    friend bool operator==(const TIniAllocator&, const TIniAllocator&) { return true; }
};

// A standard string on the ini heap.
using TIniString = std::basic_string<char16_t, std::char_traits<char16_t>, TIniAllocator<char16_t>>;

// The text of an item: its characters on the ini heap (none for an empty
// text), sized to fit. Half the size of a standard string, as a loaded
// document holds one per line.
class TIniText {
public:
    TIniText() = default;
    // A copy of the text, from the cursor (nil: the shared one).
    explicit TIniText(std::u16string_view text, IniHeap::TCursor* cursor = nullptr) { Replace(0, text, cursor); }
    ~TIniText() { Release(); }
    TIniText(const TIniText&) = delete;
    TIniText& operator=(const TIniText&) = delete;

    operator std::u16string_view() const { return {FData, FSize}; }
    std::u16string_view View() const { return {FData, FSize}; }
    const char16_t* data() const { return FData; }
    size_t size() const { return FSize; }
    bool empty() const { return FSize == 0; }
    char16_t operator[](size_t i) const { return FData[i]; }

    // The text becomes a copy of that one (which may be a part of it).
    void Assign(std::u16string_view text) { ReplaceFrom(0, text); }
    // The first count characters stay (at most the whole text); the rest
    // becomes a copy of the tail (which may be a part of the text).
    void ReplaceFrom(size_t count, std::u16string_view tail) { Replace(count, tail, nullptr); }
    void Append(std::u16string_view tail) { ReplaceFrom(FSize, tail); }
    void Clear() { ReplaceFrom(0, {}); }

private:
    // ReplaceFrom, new room coming from the cursor (nil: the shared one).
    void Replace(size_t count, std::u16string_view tail, IniHeap::TCursor* cursor);
    void Release();

    char16_t* FData = nullptr;
    uint32_t FSize = 0;
    uint32_t FCapacity = 0;
};

// ---- items and collections -------------------------------------------------

// The model's classes as bits of TCommonIniItem::Kinds: an item answers the
// bits of its class and of every class of the model it derives from.
enum : uint32_t {
    IniKindCollection = 1,
    IniKindEmptyLine = 2,
    IniKindTextLine = 4,
    IniKindIdent = 8,
    IniKindIdentList = 16,
    IniKindCommonSection = 32,
    IniKindObject = 64,
    IniKindSection = 128,
    IniKindStorage = 256,
};

class TCommonIniItem : public TCommonObject {
public:
    static constexpr uint32_t Kind = 0;
    // Items of every class live on the ini heap.
    static void* operator new(size_t size) { return IniHeap::Allocate(size, 16); }
    static void operator delete(void* p, size_t size) noexcept { IniHeap::Release(p, size); }
    // The IniKind bits of the item's class (the test that IniItemAs makes
    // in place of dynamic_cast, in the walks over every item).
    virtual uint32_t Kinds() const { return 0; }

    // Takes the item out of its owner (the owner's RemoveChild).
    void Dispose() override;

    // Appends the item, which has no owner, as the last child. Line items
    // fail the check "<class> cann`t has subitems".
    virtual void AddChild(TCommonIniItem* item) = 0;
    // Unlinks a child (its owner and sibling links become nil). Line items
    // fail as AddChild does.
    virtual void RemoveChild(TCommonIniItem* item) = 0;
    // Writes the item's lines: its own (SaveOwnLine), then for a collection
    // those of its children in order, all the way down. A nil sink fails the
    // check "Assertion failure".
    virtual void SaveToStrings(IIniLineSink* sink);
    // Takes the item out of its old owner and appends it as the last child
    // of the new one (nil: no owner).
    virtual void SetOwner(TIniCollection* owner);
    // Makes a copy of the item (a collection with copies of all its
    // children), attached to the target with SetOwner; the copy.
    virtual TCommonIniItem* CloneInto(TIniCollection* target);

    // The item's own line: a blank line, its text, or a header; nothing for
    // the document. Saving a collection writes every item below it through
    // this, so a class changes how its line is written here.
    virtual void SaveOwnLine(IIniLineSink* sink) = 0;
    // A copy of the item alone (a collection without its children),
    // attached to the target with SetOwner; the copy.
    virtual TCommonIniItem* CloneItemInto(TIniCollection* target) = 0;

    TIniCollection* Owner() const { return FOwner; }
    TCommonIniItem* Previous() const { return FPrevious; }
    TCommonIniItem* Next() const { return FNext; }

private:
    friend class TIniCollection;
    TIniCollection* FOwner = nullptr;
    TCommonIniItem* FPrevious = nullptr;
    TCommonIniItem* FNext = nullptr;
};

// The item as a T (TIniCollection, TIniIdent, TIniObject ... of this unit),
// or nil; nil for nil.
template <class T>
T* IniItemAs(TCommonIniItem* item)
{
    return item && (item->Kinds() & T::Kind) ? static_cast<T*>(item) : nullptr;
}

// Children in document order, doubly linked.
class TIniCollection : public TCommonIniItem {
public:
    static constexpr uint32_t Kind = IniKindCollection;
    uint32_t Kinds() const override { return TCommonIniItem::Kinds() | Kind; }
    // Clear, then the item's own teardown.
    void Dispose() override;
    // The item must have no owner and must not be the collection itself
    // (else the check "Assertion failure").
    void AddChild(TCommonIniItem* item) override;
    // The item must be a child (else the check "Assertion failure").
    void RemoveChild(TCommonIniItem* item) override;
    void SaveToStrings(IIniLineSink* sink) override;
    // The target must not lie inside this collection (else the check
    // "Assertion failure").
    TCommonIniItem* CloneInto(TIniCollection* target) override;
    void SaveOwnLine(IIniLineSink* sink) override {}

    // Drops the indexes, then frees the children from the last to the
    // first (a child collection's children before the child).
    virtual void Clear();
    // Clear, then copies of the source's children in order. Nothing when the
    // source is this collection; a nil source, or one inside this collection
    // or holding it, fails the check "Assertion failure".
    virtual void Assign(TIniCollection* source);

    TCommonIniItem* GetFirst() const { return FFirst; }
    // The item's next sibling; nil for nil or after the last.
    TCommonIniItem* GetNext(const TCommonIniItem* item) const { return item ? item->Next() : nullptr; }
    TCommonIniItem* GetLast() const { return FLast; }

    // Move a child within this collection without any index work: after
    // the anchor (nil: to the front), or before it. The item and the anchor
    // must be children (else the check "Assertion failure").
    void MoveAfter(TCommonIniItem* item, TCommonIniItem* anchor);
    void MoveBefore(TCommonIniItem* item, TCommonIniItem* anchor);

protected:
    // Drops what Clear drops before freeing (the indexes of derived classes),
    // so that the removals do no index work.
    virtual void DropIndex() {}

private:
    void Link(TCommonIniItem* item, TCommonIniItem* after);
    void Unlink(TCommonIniItem* item);
    void FreeChildren();

    TCommonIniItem* FFirst = nullptr;
    TCommonIniItem* FLast = nullptr;
};

// ---- line items ----------------------------------------------------------------

// A blank line (only blanks and tabs in the text it came from).
class TIniEmptyLine : public TCommonIniItem {
public:
    static constexpr uint32_t Kind = IniKindEmptyLine;
    uint32_t Kinds() const override { return TCommonIniItem::Kinds() | Kind; }
    void AddChild(TCommonIniItem* item) override;
    void RemoveChild(TCommonIniItem* item) override;
    void SaveOwnLine(IIniLineSink* sink) override;
    TCommonIniItem* CloneItemInto(TIniCollection* target) override;
};

// A line kept verbatim (also the "end" line of an object).
class TIniTextLine : public TIniEmptyLine {
public:
    static constexpr uint32_t Kind = IniKindTextLine;
    uint32_t Kinds() const override { return TIniEmptyLine::Kinds() | Kind; }
    // The text's copy comes from the cursor (nil: the shared one), as do
    // those of the classes below.
    explicit TIniTextLine(std::u16string_view text, IniHeap::TCursor* cursor = nullptr) : FText(text, cursor) {}
    void SaveOwnLine(IIniLineSink* sink) override;
    TCommonIniItem* CloneItemInto(TIniCollection* target) override;
    std::u16string_view Text() const { return FText; }

protected:
    TIniText FText;
};

// A comment: the ';' stands in the given column (within the text, else the
// check "Assertion failure").
class TIniComment : public TIniTextLine {
public:
    TIniComment(std::u16string_view text, int32_t commentColumn, IniHeap::TCursor* cursor = nullptr);
    TCommonIniItem* CloneItemInto(TIniCollection* target) override;
    int32_t CommentColumn() const { return FCommentColumn; }

private:
    int32_t FCommentColumn;
};

// A key line. Its name is nameLength characters from nameStart; its value
// runs from valueStart to the end of the line, trailing blanks and tabs
// removed. The name must lie within the text (a negative length is an empty
// name) and valueStart within 1 to the length + 1 (else the check
// "Assertion failure").
class TIniIdent : public TIniTextLine {
public:
    static constexpr uint32_t Kind = IniKindIdent;
    uint32_t Kinds() const override { return TIniTextLine::Kinds() | Kind; }

    TIniIdent(std::u16string_view text, int32_t nameStart, int32_t nameLength, int32_t valueStart,
              IniHeap::TCursor* cursor = nullptr);

    // The item's teardown, which also frees the lower-cased name it keeps.
    void Dispose() override;

    // Attaching to a TIniIdentList registers the key there under its
    // lower-cased name (an empty name is not registered).
    void SetOwner(TIniCollection* owner) override;
    TCommonIniItem* CloneItemInto(TIniCollection* target) override;

    virtual std::u16string GetName() const;
    std::u16string GetValue() const;
    // The line becomes its text before the value start followed by the value
    // (whatever followed the old value goes).
    void SetValue(const std::u16string& value);

    int32_t NameStart() const { return FNameStart; }
    int32_t NameLength() const { return FNameLength; }
    int32_t ValueStart() const { return FValueStart; }
    // Index data: the bucket (HashWide of the lower-cased name mod 251), the
    // lower-cased name (empty while not registered) and the next key of the
    // same bucket.
    int32_t Bucket() const { return FBucket; }
    std::u16string LowerName() const;
    TIniIdent* NextInBucket() const { return FNextInBucket; }

private:
    friend class TIniIdentList;
    // Takes the index data: registered (for a non-empty name) in that
    // bucket, under its own lower-cased name when one is given, else under
    // its ASCII name in the line, folded to lower case as it is read (the
    // most common kind, which takes no copy).
    void SetIndexName(int32_t bucket, bool registered, std::u16string_view ownLowerName);
    void ClearIndexName();

    int32_t FNameStart;
    int32_t FNameLength;
    int32_t FValueStart;
    int16_t FBucket = 0;
    bool FRegistered = false;
    // The lower-cased name when the name is not ASCII (or not kept in the
    // line); nil otherwise.
    TIniText* FOwnLowerName = nullptr;
    TIniIdent* FNextInBucket = nullptr;
    // The order of registration in a section, across all sections: the key
    // registered last has the highest number (kept from its last section in
    // other lists, which do not compare it).
    uint64_t FSequence = 0;
};

// ---- collections with keys ---------------------------------------------------

// The heads of a key index's bucket chains by bucket number (0..250), nil
// for a bucket never used. Only the buckets in use take room: an
// open-addressed table of slots at most three quarters full, so that the
// many small objects of a show keep a few slots each instead of an array of
// 251. The first table (room for six buckets, enough for most sections and
// objects of a show) lies in the index itself.
class TIniKeyBuckets {
public:
    TIniKeyBuckets() = default;
    ~TIniKeyBuckets() { Clear(); }
    TIniKeyBuckets(const TIniKeyBuckets&) = delete;
    TIniKeyBuckets& operator=(const TIniKeyBuckets&) = delete;

    bool Empty() const { return FSize == 0; }
    // The head of the bucket's chain; nil when the bucket is not in use.
    TIniIdent* Head(int32_t bucket) const;
    // The head's place, made (nil) when the bucket is not in use yet. The
    // bucket must lie in 0..250 (else the check "Assertion failure").
    TIniIdent*& HeadRef(int32_t bucket);
    // The head's place when the bucket is in use, else nil.
    TIniIdent** HeadPlace(int32_t bucket);
    // Frees the slots.
    void Clear();

private:
    // The slot of the bucket, or the free slot where it would go.
    uint32_t SlotOf(int32_t bucket) const;
    void Grow();
    TIniIdent** Heads() const { return reinterpret_cast<TIniIdent**>(FData); }
    uint8_t* Buckets() const { return FData + FSize * sizeof(TIniIdent*); }

    static constexpr uint32_t InlineSlots = 8;
    bool IsInline() const { return FData == FInline; }

    // One block: the heads of the slots, then the bucket of each slot
    // (FreeBucketSlot when free). Its slot count is a power of two, or 0;
    // the table of InlineSlots is FInline.
    uint8_t* FData = nullptr;
    uint32_t FSize = 0;
    uint32_t FUsed = 0;
    alignas(TIniIdent*) uint8_t FInline[InlineSlots * (sizeof(TIniIdent*) + 1)];
};

// A collection whose keys are indexed by lower-cased name. The index holds
// the heads of the bucket chains (TIniKeyBuckets), made at the first
// registration; a new key goes to the head of its bucket's chain, so the
// one registered last is found first.
class TIniIdentList : public TIniCollection {
public:
    static constexpr uint32_t Kind = IniKindIdentList;
    uint32_t Kinds() const override { return TIniCollection::Kinds() | Kind; }

    // Also takes a registered key out of the index.
    void RemoveChild(TCommonIniItem* item) override;

    // The key of that name, or one made and registered: the line of indent
    // blanks (below 0 taken as 0), the name and "=", placed right after the
    // last child that is a key (before trailing blank lines, comments, text
    // lines and objects), or as the first child when there is no key.
    virtual TIniIdent* GetOrAddIdent(const std::u16string& name, int32_t indent);
    // The key of that name (ignoring case), or nil.
    virtual TIniIdent* FindIdent(const std::u16string& name);
    // GetOrAddIdent with indent 0.
    virtual TIniIdent* AddIdent(const std::u16string& name);
    // The first child, and the first later sibling of the item, that is an
    // object; nil when none.
    virtual TIniObject* FirstObject();
    virtual TIniObject* NextObject(TCommonIniItem* item);

protected:
    friend class TIniIdent;
    // Links the key at the head of its bucket chain; nothing for a key whose
    // lower-cased name is empty. Called by TIniIdent::SetOwner.
    virtual void RegisterIdent(TIniIdent* ident);
    void DropIndex() override;
    // The first key of the bucket chain whose lower-cased name is the name
    // (folded as it is read when fold is set: an ASCII name), or nil.
    TIniIdent* FindRegistered(std::u16string_view name, bool fold, int32_t bucket) const;
    // Of two keys (either may be nil), the one registered later.
    static TIniIdent* Later(TIniIdent* a, TIniIdent* b);
    // Numbers the registered keys again in document order, as registered
    // after every key before them.
    void RenumberKeys();

private:
    void UnregisterIdent(TIniIdent* ident);
    TIniKeyBuckets FKeyIndex;
};

// A header line whose name is nameLength characters from nameStart (within
// the header, else the check "Assertion failure"; a negative length is an
// empty name), and the lines below it.
class TCommonIniSection : public TIniIdentList {
public:
    static constexpr uint32_t Kind = IniKindCommonSection;
    uint32_t Kinds() const override { return TIniIdentList::Kinds() | Kind; }

    TCommonIniSection(std::u16string_view header, int32_t nameStart, int32_t nameLength,
                      IniHeap::TCursor* cursor = nullptr);

    // The header line.
    void SaveOwnLine(IIniLineSink* sink) override;

    virtual std::u16string GetName();
    // Replaces the name part of the header.
    virtual void SetName(const std::u16string& name);

    // The key's value, or the default when the key is missing.
    std::u16string ReadString(const std::u16string& key, const std::u16string& defaultValue);
    // AddIdent, then SetValue.
    void WriteString(const std::u16string& key, const std::u16string& value);
    // FirstObject as an interface, or nil.
    IIniObject* GetFirstObject();

    std::u16string_view Header() const { return FHeader; }
    int32_t NameStart() const { return FNameStart; }
    int32_t NameLength() const { return FNameLength; }

protected:
    TIniText FHeader;
    int32_t FNameStart;
    int32_t FNameLength;
};

// A section class that answers the interface TIntf (IIniSection or
// IIniObject) with its TCommonIniSection operations.
template <class TIntf>
class TIniSectionOf : public TIniInterfaced<TCommonIniSection, TIntf> {
public:
    using TIniInterfaced<TCommonIniSection, TIntf>::TIniInterfaced;
    std::u16string GetName() override { return TCommonIniSection::GetName(); }
    std::u16string ReadString(const std::u16string& key, const std::u16string& defaultValue) override
    {
        return TCommonIniSection::ReadString(key, defaultValue);
    }
    void WriteString(const std::u16string& key, const std::u16string& value) override
    {
        TCommonIniSection::WriteString(key, value);
    }
    IIniObject* GetFirstObject() override { return TCommonIniSection::GetFirstObject(); }
};

// A nested object. Its value runs from valueStart (1 to the header's length
// + 1, else the check "Assertion failure") to the end of the header,
// trailing blanks and tabs removed; a value start past the header's end
// means no value. Its indent is the number of leading characters of the
// header below code 33; keys added to it get that indent + 2.
class TIniObject : public TIniSectionOf<IIniObject> {
public:
    static constexpr uint32_t Kind = IniKindObject;
    uint32_t Kinds() const override { return TIniSectionOf<IIniObject>::Kinds() | Kind; }

    TIniObject(std::u16string_view header, int32_t nameStart, int32_t nameLength, int32_t valueStart,
               IniHeap::TCursor* cursor = nullptr);

    // Into an object whose last child is a line of text (its "end" line, a
    // comment or a key), the copy goes just before that last child.
    TCommonIniItem* CloneInto(TIniCollection* target) override;
    TCommonIniItem* CloneItemInto(TIniCollection* target) override;
    // GetOrAddIdent with the object's indent + 2.
    TIniIdent* AddIdent(const std::u16string& name) override;
    // Also moves the value start by the change of length.
    void SetName(const std::u16string& name) override;

    std::u16string GetValue() override;
    // A header without a value part gets ":" and the value; otherwise the
    // value replaces everything from the value start to the end.
    void SetValue(const std::u16string& value) override;
    // The owner's NextObject (this) as an interface, or nil; an owner that
    // is not a TIniIdentList fails the check "Assertion failure".
    IIniObject* GetNextObject() override;

    int32_t ValueStart() const { return FValueStart; }
    int32_t Indent() const { return FIndent; }

private:
    int32_t FValueStart;
    int32_t FIndent;
};

// A section of a document. Attached to a TIniStorage it is registered in the
// document's section index under its lower-cased name (HashWide mod 9973).
//
// Repeats: a section registered while the index holds one of the same name
// becomes a repeat, linked after the one found first (the one of that name
// registered last); the repeats of a name form a chain in registration
// order. Every lookup by name gives the first section of the chain, and
// through any section of a chain the keys of all of them are found (the one
// registered last among equal names) and the objects of the first.
class TIniSection : public TIniSectionOf<IIniSection> {
public:
    using TIniSectionOf<IIniSection>::TIniSectionOf;
    static constexpr uint32_t Kind = IniKindSection;
    uint32_t Kinds() const override { return TIniSectionOf<IIniSection>::Kinds() | Kind; }

    // Attaching to a TIniStorage registers the section there.
    void SetOwner(TIniCollection* owner) override;
    // Makes a TIniSection.
    TCommonIniItem* CloneItemInto(TIniCollection* target) override;
    // Searches the keys of every section of the chain.
    TIniIdent* FindIdent(const std::u16string& name) override;
    // The first section's objects.
    TIniObject* FirstObject() override;
    // A name that differs (exact comparison) takes the section out of the
    // index and its chain and attaches it again to its document: it moves to
    // the end and is registered under the new name. Other sections of the
    // old name stay.
    void SetName(const std::u16string& name) override;

    // Index data: the bucket, the lower-cased name (empty while not
    // registered), the next section of the bucket, and the chain of repeats.
    int32_t Bucket() const { return FBucket; }
    std::u16string_view LowerName() const { return FLowerName; }
    TIniSection* NextInBucket() const { return FNextInBucket; }
    TIniSection* NextRepeat() const { return FNextRepeat; }
    TIniSection* PreviousRepeat() const { return FPreviousRepeat; }
    // The first section of the chain (this one when it is no repeat).
    TIniSection* FirstRepeat();

private:
    friend class TIniStorage;
    // Out of the chain of repeats, index data cleared (not the bucket links).
    void LeaveRepeats();

    int32_t FBucket = 0;
    // HashWide of the lower-cased name while registered.
    uint32_t FHash = 0;
    TIniText FLowerName;
    TIniSection* FNextInBucket = nullptr;
    TIniSection* FNextRepeat = nullptr;
    TIniSection* FPreviousRepeat = nullptr;
};

// ---- the document --------------------------------------------------------------

class TIniStorage : public TIniIdentList {
public:
    static constexpr uint32_t Kind = IniKindStorage;
    uint32_t Kinds() const override { return TIniIdentList::Kinds() | Kind; }

    // Also, for a registered section: every section of its name leaves the
    // index, and all of them other than the item are freed.
    void RemoveChild(TCommonIniItem* item) override;
    // Fail the check "Method not applicable".
    TCommonIniItem* CloneInto(TIniCollection* target) override;
    TCommonIniItem* CloneItemInto(TIniCollection* target) override;

    // The first section of that name (ignoring case), or nil.
    TIniSection* FindSection(const std::u16string& name);
    // The section found, or a new one "[" + name + "]" appended at the end
    // (after an empty line when the document's last child is a section).
    TIniSection* GetOrAddSection(const std::u16string& name);
    bool SectionExists(const std::u16string& name);

    // The value, or the default when the section or the key is missing.
    std::u16string ReadString(const std::u16string& section, const std::u16string& key,
                              const std::u16string& defaultValue);
    // GetOrAddSection, AddIdent, SetValue.
    void WriteString(const std::u16string& section, const std::u16string& key, const std::u16string& value);
    // The value as a 32-bit integer (leading blanks, a sign, decimal digits
    // or hexadecimal after "$", "x", "X", "0x", "0X"; all of it), else the
    // default.
    int32_t ReadInteger(const std::u16string& section, const std::u16string& key, int32_t defaultValue);
    // The decimal text of the value.
    void WriteInteger(const std::u16string& section, const std::u16string& key, int32_t value);
    // The value as a decimal number ("." separator, optional exponent) that
    // a 64-bit float holds, else the default.
    double ReadFloat(const std::u16string& section, const std::u16string& key, double defaultValue);
    // ReadInteger with the default 1 or 0; true when not 0.
    bool ReadBool(const std::u16string& section, const std::u16string& key, bool defaultValue);

    // Adds (sink->Add (text)) the name of every section in document order,
    // repeats included; nothing for a nil sink. The sink is any list with an
    // Add of a text, such as IStrings.
    template <class TSink>
    void GetSectionNames(TSink* sink);

    // SaveToStrings; false instead of an exception.
    bool TrySaveToStrings(IIniLineSink* sink);

    // Moves every child of the other document, in order, to the end of this
    // one, leaving the other empty; nothing for nil or this document. Each
    // ends as taken out there and attached here, except that a section keeps
    // its lower-cased name (it is not lowered again) and the keys of a
    // section that becomes a repeat here count as registered after every key
    // before them. Documents parsed in parts are joined with it.
    void TakeChildrenFrom(TIniStorage* other);

protected:
    friend class TIniSection;
    // Links the section at the head of its bucket chain, as a repeat when a
    // section of its name is indexed; nothing for an empty lower-cased name.
    // Called by TIniSection::SetOwner.
    virtual void RegisterSection(TIniSection* section);
    // Also drops the section index (every section's index data cleared).
    void DropIndex() override;

private:
    // The hash (the whole of it, of which the bucket is the rest mod the
    // bucket count) is compared first, so that a chain's other sections'
    // names are not read.
    // The name is folded to lower case as it is read when fold is set (an
    // ASCII name).
    TIniSection* FindRegisteredSection(std::u16string_view name, bool fold, int32_t bucket, uint32_t hash) const;
    // Takes a registered section out of the index and its chain.
    void UnregisterSection(TIniSection* section);

    std::vector<TIniSection*> FSectionIndex;
};

template <class TSink>
void TIniStorage::GetSectionNames(TSink* sink)
{
    if (!sink)
        return;
    for (TCommonIniItem* item = GetFirst(); item; item = item->Next())
        if (auto* section = IniItemAs<TIniSection>(item))
            sink->Add(section->GetName());
}
