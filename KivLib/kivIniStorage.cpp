#include "kivIniStorage.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>

#if defined(YAL_INI_ASAN)
#include <sanitizer/asan_interface.h>
#define IniAsanPoison(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define IniAsanUnpoison(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define IniAsanPoison(p, n) ((void)(p), (void)(n))
#define IniAsanUnpoison(p, n) ((void)(p), (void)(n))
#endif

#include "kivHashUtils.h"
#include "kivStringUtils.h"
#include "zuExceptions.h"
#include "zuStringUtils.h"

namespace {

// Numbers the registrations of keys, so that lookups over several indexes
// (the repeats of a section) find the key registered last. Documents live on
// several threads, each document on one.
std::atomic<uint64_t> IdentSequence{0};

// count characters from the 1-based start, cut to the text.
std::u16string_view CutView(std::u16string_view text, int32_t start, int32_t count)
{
    if (start < 1) {
        count += start - 1;
        start = 1;
    }
    const auto size = static_cast<int64_t>(text.size());
    if (count <= 0 || start > size)
        return {};
    return text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(count));
}

std::u16string CopyCut(std::u16string_view text, int32_t start, int32_t count)
{
    return std::u16string(CutView(text, start, count));
}

// From the 1-based start to the end.
std::u16string_view FromView(std::u16string_view text, int32_t start)
{
    if (start < 1)
        start = 1;
    return start > static_cast<int64_t>(text.size()) ? std::u16string_view() : text.substr(static_cast<size_t>(start - 1));
}

// Without trailing blanks and tabs (nothing else).
std::u16string TrimBlanksRight(std::u16string_view text)
{
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return std::u16string(text.substr(0, end));
}

int32_t Length(std::u16string_view text)
{
    return static_cast<int32_t>(text.size());
}

// A name of nameLength characters (at least 0) from nameStart lies within
// the text (an empty name may start just past its end).
bool NameFits(std::u16string_view text, int32_t nameStart, int32_t nameLength)
{
    return nameStart >= 1 && int64_t(nameStart) + nameLength - 1 <= Length(text);
}

// A name that runs from its start to a column before it is empty.
int32_t NameLengthOf(int32_t nameLength)
{
    return nameLength < 0 ? 0 : nameLength;
}

bool ValueStartFits(std::u16string_view text, int32_t valueStart)
{
    return valueStart >= 1 && valueStart <= Length(text) + 1;
}

// True when the item is the collection or lies inside it.
bool Inside(const TCommonIniItem* item, const TIniCollection* collection)
{
    for (; item; item = item->Owner())
        if (item == collection)
            return true;
    return false;
}

// The item after this one in document order below the root, climbing out of
// finished collections; nil at the end of the root.
TCommonIniItem* NextInWalk(TCommonIniItem* item, const TIniCollection* root)
{
    while (item != root) {
        if (item->Next())
            return item->Next();
        item = item->Owner();
    }
    return nullptr;
}

// The collection's children, when it has any.
TIniCollection* WithChildren(TCommonIniItem* item)
{
    auto* collection = IniItemAs<TIniCollection>(item);
    return collection && collection->GetFirst() ? collection : nullptr;
}

// Appends to the (empty) target copies of all items below the source, in
// document order, without recursion.
void CopyChildren(TIniCollection* source, TIniCollection* target)
{
    TCommonIniItem* item = source->GetFirst();
    TIniCollection* into = target;
    while (item) {
        TCommonIniItem* copy = item->CloneItemInto(into);
        if (TIniCollection* sub = WithChildren(item)) {
            into = IniItemAs<TIniCollection>(copy);
            KivAssert(into);
            item = sub->GetFirst();
            continue;
        }
        // Climb as the walk does, the target side along.
        while (item != source && !item->Next()) {
            item = item->Owner();
            if (item != source)
                into = into->Owner();
        }
        item = item == source ? nullptr : item->Next();
    }
}

// The new item, attached to the target.
template <class T>
T* AttachedTo(T* item, TIniCollection* target)
{
    item->SetOwner(target);
    return item;
}

// A name as an index of that many buckets sees it, its lower-cased form:
// for an ASCII name the name itself, folded as it is read (Fold), for any
// other a copy the case unit lowered; and its hash and bucket, found in the
// same pass. So mixed-case ASCII names, the common kind, take no copy.
template <uint32_t Buckets>
struct TIndexName {
    explicit TIndexName(std::u16string_view name)
    {
        // With bytes below 0x80 (an ASCII name, the only kind whose hash is
        // kept from this pass) the hash stays below 28 bits for six steps,
        // so they need not fold its top bits.
        uint32_t h = 0;
        char16_t bits = 0;
        const size_t plain = std::min<size_t>(name.size(), 6);
        for (size_t i = 0; i < plain; ++i) {
            bits |= name[i];
            h = h * 16 + uint8_t(LowerAscii(name[i]));
        }
        for (size_t i = plain; i < name.size(); ++i) {
            bits |= name[i];
            h = ElfHashStep(h, uint8_t(LowerAscii(name[i])));
        }
        if (bits >= 0x80) {
            Storage = LowerCase(name);
            Text = Storage;
            Fold = false;
            h = HashWide(Storage);
        } else {
            Text = name;
        }
        Hash = h;
        Bucket = int32_t(h % Buckets);
    }
    TIndexName(const TIndexName&) = delete;
    TIndexName& operator=(const TIndexName&) = delete;

    // The lower-cased name in a string of its own.
    std::u16string Lowered() const
    {
        std::u16string lower(Text);
        if (Fold)
            std::transform(lower.begin(), lower.end(), lower.begin(), LowerAscii);
        return lower;
    }

    std::u16string_view Text;
    bool Fold = true;
    uint32_t Hash = 0;
    int32_t Bucket = 0;
    std::u16string Storage;
};

// True when two names as an index sees them are the same: each a text that
// is folded as it is read or taken as it is.
bool SameIndexName(std::u16string_view a, bool foldA, std::u16string_view b, bool foldB)
{
    if (a.size() != b.size())
        return false;
    // Texts written alike (the common case) are the same either way.
    if (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0)
        return true;
    if (!foldA && !foldB)
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if ((foldA ? LowerAscii(a[i]) : a[i]) != (foldB ? LowerAscii(b[i]) : b[i]))
            return false;
    return true;
}

using TKeyName = TIndexName<uint32_t(IniKeyBuckets)>;
using TSectionName = TIndexName<uint32_t(IniSectionBuckets)>;

}  // namespace

// ---- the ini heap ------------------------------------------------------------------

// A block: this header, then what is handed out. Live counts what is still
// out, plus OpenBias while the block is a cursor's current one; so it
// reaches 0 only once the block is no longer current and everything is back.
struct alignas(16) IniHeap::TBlock {
    std::atomic<int64_t> Live;
};

namespace {

using IniHeap::Take;
using IniHeap::TBlock;
using IniHeap::TBlockCursor;

constexpr int64_t OpenBias = int64_t(1) << 48;
constexpr size_t BlockHeader = sizeof(TBlock);
static_assert((IniHeap::BlockSize & (IniHeap::BlockSize - 1)) == 0 && IniHeap::Largest + BlockHeader + 16 <= IniHeap::BlockSize);
std::atomic<int64_t> BlockCount{0};

TBlock* NewBlock()
{
    void* memory = ::operator new(IniHeap::BlockSize, std::align_val_t(IniHeap::BlockSize));
    BlockCount.fetch_add(1, std::memory_order_relaxed);
    IniAsanPoison(static_cast<char*>(memory) + BlockHeader, IniHeap::BlockSize - BlockHeader);
    return new (memory) TBlock{{OpenBias}};
}

void FreeBlock(TBlock* block)
{
    IniAsanUnpoison(block, IniHeap::BlockSize);
    block->~TBlock();
    ::operator delete(static_cast<void*>(block), std::align_val_t(IniHeap::BlockSize));
    BlockCount.fetch_sub(1, std::memory_order_relaxed);
}

// Takes away the bias of a block that stopped being current, whose count of
// pieces handed out was count; frees it when they are all back already.
void CloseBlock(TBlock* block, int64_t count)
{
    const int64_t drop = OpenBias - count;
    if (block && block->Live.fetch_sub(drop, std::memory_order_acq_rel) == drop)
        FreeBlock(block);
}

// The fresh block becomes the cursor's; what was current is handed back
// (to be closed).
TBlockCursor Renew(TBlockCursor& cursor, TBlock* fresh)
{
    const TBlockCursor old = cursor;
    cursor.Block = fresh;
    cursor.At = reinterpret_cast<char*>(fresh) + BlockHeader;
    cursor.End = reinterpret_cast<char*>(fresh) + IniHeap::BlockSize;
    cursor.Count = 0;
    return old;
}

// The shared cursors of all threads, each used by one thread at a time
// under its lock. A thread takes the one its stack's place picks, so that
// threads filling documents at the same time seldom wait for each other
// (any cursor serves any thread). They have no destructor: they must serve
// until the very end of the process, and the blocks they hold then are the
// process's last.
struct alignas(64) TSharedCursor {
    std::atomic_flag Lock;
    TBlockCursor Cursor;
};
constexpr unsigned SharedCursorBits = 4;
TSharedCursor SharedCursors[size_t(1) << SharedCursorBits]{};

TSharedCursor& SharedCursorOfThisThread()
{
    // The stacks of different threads usually lie a megabyte or more apart;
    // threads that come to share a cursor only wait for each other more.
    const char here = 0;
    const auto place = uint32_t(reinterpret_cast<uintptr_t>(&here) >> 20);
    return SharedCursors[(place * 0x9E3779B1u) >> (32 - SharedCursorBits)];
}

class TSharedLock {
public:
    explicit TSharedLock(TSharedCursor& shared) : FShared(shared)
    {
        while (FShared.Lock.test_and_set(std::memory_order_acquire))
            while (FShared.Lock.test(std::memory_order_relaxed))
                std::this_thread::yield();
    }
    ~TSharedLock() { FShared.Lock.clear(std::memory_order_release); }
    TSharedLock(const TSharedLock&) = delete;
    TSharedLock& operator=(const TSharedLock&) = delete;

private:
    TSharedCursor& FShared;
};

char* TakeShared(size_t size, size_t align)
{
    TSharedCursor& shared = SharedCursorOfThisThread();
    {
        TSharedLock lock(shared);
        if (char* at = Take(shared.Cursor, size, align))
            return at;
    }
    // A new block, taken outside the lock; the old one stops being current.
    // When another thread renewed the cursor meanwhile, the piece comes from
    // its block and the new one goes back unused.
    TBlock* fresh = NewBlock();
    char* at = nullptr;
    TBlockCursor old;
    {
        TSharedLock lock(shared);
        at = Take(shared.Cursor, size, align);
        if (!at) {
            old = Renew(shared.Cursor, fresh);
            fresh = nullptr;
            at = Take(shared.Cursor, size, align);
        }
    }
    if (fresh)
        FreeBlock(fresh);
    CloseBlock(old.Block, old.Count);
    return at;
}

char* TakeOwn(TBlockCursor& cursor, size_t size, size_t align)
{
    if (char* at = Take(cursor, size, align))
        return at;
    const TBlockCursor old = Renew(cursor, NewBlock());
    CloseBlock(old.Block, old.Count);
    return Take(cursor, size, align);
}

}  // namespace

IniHeap::TCursor::~TCursor()
{
    CloseBlock(FBlock.Block, FBlock.Count);
}

void* IniHeap::AllocateElse(size_t size, size_t align, TCursor* cursor)
{
    if (size > Largest)
        return ::operator new(size);
    size = PieceSize(size);
    char* at = cursor ? TakeOwn(cursor->FBlock, size, align) : TakeShared(size, align);
    IniAsanUnpoison(at, size);
    return at;
}

int64_t IniHeap::BlocksInUse()
{
    return BlockCount.load(std::memory_order_relaxed);
}

void IniHeap::Release(void* p, size_t size) noexcept
{
    if (!p)
        return;
    if (size > Largest) {
        ::operator delete(p);
        return;
    }
    IniAsanPoison(p, PieceSize(size));
    auto* block = reinterpret_cast<TBlock*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(BlockSize - 1));
    if (block->Live.fetch_sub(1, std::memory_order_acq_rel) == 1)
        FreeBlock(block);
}

// ---- TIniText ------------------------------------------------------------------------

void TIniText::Replace(size_t count, std::u16string_view tail, IniHeap::TCursor* cursor)
{
    count = std::min<size_t>(count, FSize);
    const size_t size = count + tail.size();
    KivAssert(size <= UINT32_MAX);
    if (size <= FCapacity && size * 2 >= FCapacity) {
        // In place; the tail may lie in the text itself.
        if (!tail.empty())
            std::memmove(FData + count, tail.data(), tail.size() * sizeof(char16_t));
        FSize = uint32_t(size);
        return;
    }
    char16_t* data = nullptr;
    // Room for whole 8-byte pieces of the heap.
    const size_t capacity = (size + 3) & ~size_t(3);
    if (size > 0) {
        data = static_cast<char16_t*>(IniHeap::Allocate(capacity * sizeof(char16_t), alignof(char16_t), cursor));
        if (count > 0)
            std::memcpy(data, FData, count * sizeof(char16_t));
        if (!tail.empty())
            std::memcpy(data + count, tail.data(), tail.size() * sizeof(char16_t));
    }
    Release();
    FData = data;
    FSize = uint32_t(size);
    FCapacity = size > 0 ? uint32_t(capacity) : 0;
}

void TIniText::Release()
{
    if (FData)
        IniHeap::Release(FData, FCapacity * sizeof(char16_t));
    FData = nullptr;
    FSize = 0;
    FCapacity = 0;
}

// ---- TCommonIniItem ---------------------------------------------------------------

void TCommonIniItem::Dispose()
{
    if (FOwner)
        FOwner->RemoveChild(this);
    TCommonObject::Dispose();
}

void TCommonIniItem::SaveToStrings(IIniLineSink* sink)
{
    KivAssert(sink);
    SaveOwnLine(sink);
}

void TCommonIniItem::SetOwner(TIniCollection* owner)
{
    if (FOwner)
        FOwner->RemoveChild(this);
    FPrevious = nullptr;
    FNext = nullptr;
    if (owner)
        owner->AddChild(this);
}

TCommonIniItem* TCommonIniItem::CloneInto(TIniCollection* target)
{
    return CloneItemInto(target);
}

// ---- TIniCollection ---------------------------------------------------------------

void TIniCollection::Dispose()
{
    Clear();
    TCommonIniItem::Dispose();
}

void TIniCollection::Link(TCommonIniItem* item, TCommonIniItem* after)
{
    TCommonIniItem* before = after ? after->FNext : FFirst;
    item->FPrevious = after;
    item->FNext = before;
    (after ? after->FNext : FFirst) = item;
    (before ? before->FPrevious : FLast) = item;
}

void TIniCollection::Unlink(TCommonIniItem* item)
{
    (item->FPrevious ? item->FPrevious->FNext : FFirst) = item->FNext;
    (item->FNext ? item->FNext->FPrevious : FLast) = item->FPrevious;
    item->FPrevious = nullptr;
    item->FNext = nullptr;
}

void TIniCollection::AddChild(TCommonIniItem* item)
{
    KivAssert(item && !item->FOwner && item != this);
    Link(item, FLast);
    item->FOwner = this;
}

void TIniCollection::RemoveChild(TCommonIniItem* item)
{
    KivAssert(item && item->FOwner == this);
    Unlink(item);
    item->FOwner = nullptr;
}

void TIniCollection::MoveAfter(TCommonIniItem* item, TCommonIniItem* anchor)
{
    KivAssert(item && item->FOwner == this && (!anchor || anchor->FOwner == this));
    if (item == anchor || item->FPrevious == anchor)
        return;
    Unlink(item);
    Link(item, anchor);
}

void TIniCollection::MoveBefore(TCommonIniItem* item, TCommonIniItem* anchor)
{
    KivAssert(item && item->FOwner == this && anchor && anchor->FOwner == this);
    if (item != anchor && item->FNext != anchor)
        MoveAfter(item, anchor->FPrevious);
}

void TIniCollection::SaveToStrings(IIniLineSink* sink)
{
    KivAssert(sink);
    SaveOwnLine(sink);
    TCommonIniItem* item = FFirst;
    while (item) {
        item->SaveOwnLine(sink);
        if (TIniCollection* sub = WithChildren(item))
            item = sub->FFirst;
        else
            item = NextInWalk(item, this);
    }
}

TCommonIniItem* TIniCollection::CloneInto(TIniCollection* target)
{
    KivAssert(!Inside(target, this));
    TCommonIniItem* copy = CloneItemInto(target);
    auto* collection = IniItemAs<TIniCollection>(copy);
    KivAssert(collection);
    CopyChildren(this, collection);
    return copy;
}

void TIniCollection::Clear()
{
    DropIndex();
    FreeChildren();
}

// Frees the deepest last item first, as freeing each child in turn would,
// but with a loop: a child collection is entered (its index dropped) and
// freed once it is empty.
void TIniCollection::FreeChildren()
{
    TIniCollection* current = this;
    for (;;) {
        if (TCommonIniItem* last = current->FLast) {
            if (TIniCollection* sub = WithChildren(last)) {
                sub->DropIndex();
                current = sub;
            } else {
                Free(last);
            }
        } else {
            if (current == this)
                return;
            TIniCollection* owner = current->FOwner;
            Free(current);
            current = owner;
        }
    }
}

void TIniCollection::Assign(TIniCollection* source)
{
    KivAssert(source);
    if (source == this)
        return;
    KivAssert(!Inside(source, this) && !Inside(this, source));
    Clear();
    CopyChildren(source, this);
}

// ---- line items ---------------------------------------------------------------------

void TIniEmptyLine::AddChild(TCommonIniItem* item)
{
    KivAssert(false, ClassName() + IniNoSubitemsText);
}

void TIniEmptyLine::RemoveChild(TCommonIniItem* item)
{
    KivAssert(false, ClassName() + IniNoSubitemsText);
}

void TIniEmptyLine::SaveOwnLine(IIniLineSink* sink)
{
    sink->AddEmptyLine();
}

TCommonIniItem* TIniEmptyLine::CloneItemInto(TIniCollection* target)
{
    return AttachedTo(New<TIniEmptyLine>(), target);
}

void TIniTextLine::SaveOwnLine(IIniLineSink* sink)
{
    sink->AddLine(FText);
}

TCommonIniItem* TIniTextLine::CloneItemInto(TIniCollection* target)
{
    return AttachedTo(New<TIniTextLine>(FText), target);
}

TIniComment::TIniComment(std::u16string_view text, int32_t commentColumn, IniHeap::TCursor* cursor)
    : TIniTextLine(text, cursor), FCommentColumn(commentColumn)
{
    KivAssert(commentColumn >= 1 && commentColumn <= Length(FText));
}

TCommonIniItem* TIniComment::CloneItemInto(TIniCollection* target)
{
    return AttachedTo(New<TIniComment>(FText, FCommentColumn), target);
}

// ---- TIniIdent ----------------------------------------------------------------------

TIniIdent::TIniIdent(std::u16string_view text, int32_t nameStart, int32_t nameLength, int32_t valueStart,
                     IniHeap::TCursor* cursor)
    : TIniTextLine(text, cursor), FNameStart(nameStart), FNameLength(NameLengthOf(nameLength)),
      FValueStart(valueStart)
{
    KivAssert(NameFits(FText, nameStart, FNameLength) && ValueStartFits(FText, valueStart));
}

void TIniIdent::Dispose()
{
    // A registered key has an owner: leaving it in the inherited teardown
    // takes the key out of the index and frees its index name.
    if (!Owner())
        ClearIndexName();
    TIniTextLine::Dispose();
}

void TIniIdent::SetOwner(TIniCollection* owner)
{
    TCommonIniItem::SetOwner(owner);
    auto* list = IniItemAs<TIniIdentList>(owner);
    if (list && !FRegistered) {
        const TKeyName index(CutView(FText, FNameStart, FNameLength));
        // The name in the line stays as it is while the key is registered (a
        // new value replaces only what follows the value start), so an ASCII
        // name is read from there.
        const bool fromLine = index.Fold && FNameStart + FNameLength <= FValueStart;
        SetIndexName(index.Bucket, !index.Text.empty(), fromLine ? std::u16string() : index.Lowered());
        list->RegisterIdent(this);
    }
}

std::u16string TIniIdent::LowerName() const
{
    if (!FRegistered)
        return {};
    if (FOwnLowerName)
        return std::u16string(FOwnLowerName->View());
    return TKeyName(CutView(FText, FNameStart, FNameLength)).Lowered();
}

void TIniIdent::SetIndexName(int32_t bucket, bool registered, std::u16string_view ownLowerName)
{
    ClearIndexName();
    FBucket = int16_t(bucket);
    FRegistered = registered;
    if (registered && !ownLowerName.empty())
        FOwnLowerName = new TIniText(ownLowerName);
}

void TIniIdent::ClearIndexName()
{
    delete FOwnLowerName;
    FOwnLowerName = nullptr;
    FRegistered = false;
}

TCommonIniItem* TIniIdent::CloneItemInto(TIniCollection* target)
{
    return AttachedTo(New<TIniIdent>(FText, FNameStart, FNameLength, FValueStart), target);
}

std::u16string TIniIdent::GetName() const
{
    return CopyCut(FText, FNameStart, FNameLength);
}

std::u16string TIniIdent::GetValue() const
{
    return TrimBlanksRight(FromView(FText, FValueStart));
}

void TIniIdent::SetValue(const std::u16string& value)
{
    FText.ReplaceFrom(CutView(FText, 1, FValueStart - 1).size(), value);
}

// ---- TIniKeyBuckets -------------------------------------------------------------------

namespace {
// The bucket byte of a free slot (buckets are 0..250).
constexpr uint8_t FreeBucketSlot = 255;
// The bytes of a table of that many slots.
size_t BlockBytes(uint32_t slots)
{
    return size_t(slots) * (sizeof(TIniIdent*) + 1);
}
}  // namespace

uint32_t TIniKeyBuckets::SlotOf(int32_t bucket) const
{
    const uint32_t mask = FSize - 1;
    const uint8_t* buckets = Buckets();
    uint32_t slot = static_cast<uint32_t>(bucket) & mask;
    while (buckets[slot] != bucket && buckets[slot] != FreeBucketSlot)
        slot = (slot + 1) & mask;
    return slot;
}

TIniIdent* TIniKeyBuckets::Head(int32_t bucket) const
{
    if (FSize == 0)
        return nullptr;
    const uint32_t slot = SlotOf(bucket);
    return Buckets()[slot] == bucket ? Heads()[slot] : nullptr;
}

void TIniKeyBuckets::Grow()
{
    uint8_t* oldData = FData;
    const uint32_t oldSize = FSize;
    if (oldSize == 0) {
        FData = FInline;
        FSize = InlineSlots;
    } else {
        FData = static_cast<uint8_t*>(IniHeap::Allocate(BlockBytes(oldSize * 2), alignof(TIniIdent*)));
        FSize = oldSize * 2;
    }
    std::fill_n(Heads(), FSize, nullptr);
    std::fill_n(Buckets(), FSize, FreeBucketSlot);
    const auto* oldHeads = reinterpret_cast<TIniIdent* const*>(oldData);
    const uint8_t* oldBuckets = oldData + oldSize * sizeof(TIniIdent*);
    for (uint32_t i = 0; i < oldSize; ++i)
        if (oldBuckets[i] != FreeBucketSlot) {
            const uint32_t slot = SlotOf(oldBuckets[i]);
            Buckets()[slot] = oldBuckets[i];
            Heads()[slot] = oldHeads[i];
        }
    if (oldData != FInline)
        IniHeap::Release(oldData, BlockBytes(oldSize));
}

TIniIdent** TIniKeyBuckets::HeadPlace(int32_t bucket)
{
    if (FSize == 0)
        return nullptr;
    const uint32_t slot = SlotOf(bucket);
    return Buckets()[slot] == bucket ? &Heads()[slot] : nullptr;
}

TIniIdent*& TIniKeyBuckets::HeadRef(int32_t bucket)
{
    KivAssert(bucket >= 0 && bucket < IniKeyBuckets);
    if (TIniIdent** head = HeadPlace(bucket))
        return *head;
    if ((FUsed + 1) * 4 > FSize * 3)
        Grow();
    const uint32_t slot = SlotOf(bucket);
    Buckets()[slot] = uint8_t(bucket);
    ++FUsed;
    return Heads()[slot];
}

void TIniKeyBuckets::Clear()
{
    if (!IsInline())
        IniHeap::Release(FData, BlockBytes(FSize));
    FData = nullptr;
    FSize = 0;
    FUsed = 0;
}

// ---- TIniIdentList ------------------------------------------------------------------

void TIniIdentList::RegisterIdent(TIniIdent* ident)
{
    if (!ident->FRegistered)
        return;
    TIniIdent*& head = FKeyIndex.HeadRef(ident->FBucket);
    ident->FNextInBucket = head;
    head = ident;
    // Only the keys of sections are compared by their order (across the
    // repeats of a name).
    if (IniItemAs<TIniSection>(this))
        ident->FSequence = ++IdentSequence;
}

void TIniIdentList::RenumberKeys()
{
    for (TCommonIniItem* item = GetFirst(); item; item = item->Next())
        if (auto* ident = IniItemAs<TIniIdent>(item); ident && ident->FRegistered)
            ident->FSequence = ++IdentSequence;
}

void TIniIdentList::UnregisterIdent(TIniIdent* ident)
{
    if (TIniIdent** head = FKeyIndex.HeadPlace(ident->FBucket))
        for (TIniIdent** link = head; *link; link = &(*link)->FNextInBucket)
            if (*link == ident) {
                *link = ident->FNextInBucket;
                break;
            }
    ident->FNextInBucket = nullptr;
    ident->ClearIndexName();
}

void TIniIdentList::RemoveChild(TCommonIniItem* item)
{
    TIniCollection::RemoveChild(item);
    // A key that leaves is no longer registered; attached again it is
    // registered anew.
    auto* ident = IniItemAs<TIniIdent>(item);
    if (ident && ident->FRegistered)
        UnregisterIdent(ident);
}

void TIniIdentList::DropIndex()
{
    FKeyIndex.Clear();
}

TIniIdent* TIniIdentList::FindRegistered(std::u16string_view name, bool fold, int32_t bucket) const
{
    // Every key of a chain is registered: its index name is its own lower
    // name, or the ASCII name in its line folded.
    for (TIniIdent* ident = FKeyIndex.Head(bucket); ident; ident = ident->FNextInBucket) {
        const bool own = ident->FOwnLowerName != nullptr;
        const std::u16string_view indexName =
            own ? ident->FOwnLowerName->View()
                : std::u16string_view(ident->FText.data() + (ident->FNameStart - 1), size_t(ident->FNameLength));
        if (SameIndexName(indexName, !own, name, fold))
            return ident;
    }
    return nullptr;
}

TIniIdent* TIniIdentList::Later(TIniIdent* a, TIniIdent* b)
{
    if (!a || !b)
        return a ? a : b;
    return a->FSequence > b->FSequence ? a : b;
}

TIniIdent* TIniIdentList::FindIdent(const std::u16string& name)
{
    if (FKeyIndex.Empty())
        return nullptr;
    const TKeyName index(name);
    return FindRegistered(index.Text, index.Fold, index.Bucket);
}

TIniIdent* TIniIdentList::GetOrAddIdent(const std::u16string& name, int32_t indent)
{
    if (TIniIdent* found = FindIdent(name))
        return found;
    TCommonIniItem* lastKey = GetLast();
    while (lastKey && !IniItemAs<TIniIdent>(lastKey))
        lastKey = lastKey->Previous();
    if (indent < 0)
        indent = 0;
    const int32_t length = Length(name);
    auto* ident = New<TIniIdent>(std::u16string(static_cast<size_t>(indent), u' ') + name + u"=", indent + 1, length,
                                 indent + length + 2);
    ident->SetOwner(this);
    MoveAfter(ident, lastKey);
    return ident;
}

TIniIdent* TIniIdentList::AddIdent(const std::u16string& name)
{
    return GetOrAddIdent(name, 0);
}

TIniObject* TIniIdentList::FirstObject()
{
    for (TCommonIniItem* item = GetFirst(); item; item = item->Next())
        if (auto* object = IniItemAs<TIniObject>(item))
            return object;
    return nullptr;
}

TIniObject* TIniIdentList::NextObject(TCommonIniItem* item)
{
    for (item = item ? item->Next() : nullptr; item; item = item->Next())
        if (auto* object = IniItemAs<TIniObject>(item))
            return object;
    return nullptr;
}

// ---- TCommonIniSection ----------------------------------------------------------------

TCommonIniSection::TCommonIniSection(std::u16string_view header, int32_t nameStart, int32_t nameLength,
                                     IniHeap::TCursor* cursor)
    : FHeader(header, cursor), FNameStart(nameStart), FNameLength(NameLengthOf(nameLength))
{
    KivAssert(NameFits(FHeader, nameStart, FNameLength));
}

void TCommonIniSection::SaveOwnLine(IIniLineSink* sink)
{
    sink->AddLine(FHeader);
}

std::u16string TCommonIniSection::GetName()
{
    return CopyCut(FHeader, FNameStart, FNameLength);
}

void TCommonIniSection::SetName(const std::u16string& name)
{
    std::u16string header(CutView(FHeader, 1, FNameStart - 1));
    header += name;
    header += FromView(FHeader, FNameStart + FNameLength);
    FHeader.Assign(header);
    FNameLength = Length(name);
}

std::u16string TCommonIniSection::ReadString(const std::u16string& key, const std::u16string& defaultValue)
{
    TIniIdent* ident = FindIdent(key);
    return ident ? ident->GetValue() : defaultValue;
}

void TCommonIniSection::WriteString(const std::u16string& key, const std::u16string& value)
{
    TIniIdent* ident = AddIdent(key);
    KivAssert(ident);
    ident->SetValue(value);
}

IIniObject* TCommonIniSection::GetFirstObject()
{
    return FirstObject();
}

// ---- TIniObject -------------------------------------------------------------------------

TIniObject::TIniObject(std::u16string_view header, int32_t nameStart, int32_t nameLength, int32_t valueStart,
                       IniHeap::TCursor* cursor)
    : TIniSectionOf<IIniObject>(header, nameStart, nameLength, cursor), FValueStart(valueStart), FIndent(0)
{
    KivAssert(ValueStartFits(FHeader, valueStart));
    while (FIndent < Length(FHeader) && FHeader[static_cast<size_t>(FIndent)] < 33)
        ++FIndent;
}

TCommonIniItem* TIniObject::CloneItemInto(TIniCollection* target)
{
    return AttachedTo(New<TIniObject>(FHeader, FNameStart, FNameLength, FValueStart), target);
}

TCommonIniItem* TIniObject::CloneInto(TIniCollection* target)
{
    TCommonIniItem* last = target ? target->GetLast() : nullptr;
    TCommonIniItem* copy = TIniCollection::CloneInto(target);
    if (IniItemAs<TIniObject>(target) && IniItemAs<TIniTextLine>(last))
        target->MoveBefore(copy, last);
    return copy;
}

TIniIdent* TIniObject::AddIdent(const std::u16string& name)
{
    return GetOrAddIdent(name, FIndent + 2);
}

void TIniObject::SetName(const std::u16string& name)
{
    const int32_t oldLength = FNameLength;
    TCommonIniSection::SetName(name);
    FValueStart += FNameLength - oldLength;
}

std::u16string TIniObject::GetValue()
{
    return FValueStart > Length(FHeader) ? std::u16string() : TrimBlanksRight(FromView(FHeader, FValueStart));
}

void TIniObject::SetValue(const std::u16string& value)
{
    // A header "object Pic:" has a value part, an empty one: the value goes
    // after its ':' (a second ':' would make the first one part of the name).
    const bool hasValuePart = FValueStart <= Length(FHeader) ||
                              FHeader.View().find(u':', static_cast<size_t>(FNameStart - 1 + FNameLength)) != std::u16string_view::npos;
    if (hasValuePart) {
        FHeader.ReplaceFrom(CutView(FHeader, 1, FValueStart - 1).size(), value);
    } else {
        FHeader.Append(u":");
        FValueStart = Length(FHeader) + 1;
        FHeader.Append(value);
    }
}

IIniObject* TIniObject::GetNextObject()
{
    auto* list = IniItemAs<TIniIdentList>(Owner());
    KivAssert(list);
    return list->NextObject(this);
}

// ---- TIniSection ------------------------------------------------------------------------

void TIniSection::SetOwner(TIniCollection* owner)
{
    TCommonIniItem::SetOwner(owner);
    auto* document = IniItemAs<TIniStorage>(owner);
    if (document && FLowerName.empty()) {
        const TSectionName index(CutView(FHeader, FNameStart, FNameLength));
        FLowerName.Assign(index.Lowered());
        FBucket = index.Bucket;
        FHash = index.Hash;
        document->RegisterSection(this);
    }
}

TCommonIniItem* TIniSection::CloneItemInto(TIniCollection* target)
{
    return AttachedTo(New<TIniSection>(FHeader, FNameStart, FNameLength), target);
}

TIniSection* TIniSection::FirstRepeat()
{
    TIniSection* first = this;
    while (first->FPreviousRepeat)
        first = first->FPreviousRepeat;
    return first;
}

void TIniSection::LeaveRepeats()
{
    if (FPreviousRepeat)
        FPreviousRepeat->FNextRepeat = FNextRepeat;
    if (FNextRepeat)
        FNextRepeat->FPreviousRepeat = FPreviousRepeat;
    FPreviousRepeat = nullptr;
    FNextRepeat = nullptr;
    FLowerName.Clear();
}

TIniIdent* TIniSection::FindIdent(const std::u16string& name)
{
    if (!FPreviousRepeat && !FNextRepeat)
        return TIniIdentList::FindIdent(name);
    const TKeyName index(name);
    TIniIdent* found = nullptr;
    for (TIniSection* section = FirstRepeat(); section; section = section->FNextRepeat)
        found = Later(found, section->FindRegistered(index.Text, index.Fold, index.Bucket));
    return found;
}

TIniObject* TIniSection::FirstObject()
{
    TIniSection* first = FirstRepeat();
    return first == this ? TIniIdentList::FirstObject() : first->FirstObject();
}

void TIniSection::SetName(const std::u16string& name)
{
    const std::u16string oldName = GetName();
    TCommonIniSection::SetName(name);
    auto* document = IniItemAs<TIniStorage>(Owner());
    if (name == oldName || !document)
        return;
    document->UnregisterSection(this);
    SetOwner(document);
}

// ---- TIniStorage --------------------------------------------------------------------------

TIniSection* TIniStorage::FindRegisteredSection(std::u16string_view name, bool fold, int32_t bucket, uint32_t hash) const
{
    if (static_cast<size_t>(bucket) >= FSectionIndex.size())
        return nullptr;
    for (TIniSection* section = FSectionIndex[static_cast<size_t>(bucket)]; section; section = section->FNextInBucket)
        if (section->FHash == hash && SameIndexName(section->FLowerName, false, name, fold))
            return section;
    return nullptr;
}

void TIniStorage::RegisterSection(TIniSection* section)
{
    if (section->FLowerName.empty())
        return;
    if (FSectionIndex.empty())
        FSectionIndex.assign(static_cast<size_t>(IniSectionBuckets), nullptr);
    TIniSection* existing = FindRegisteredSection(section->FLowerName, false, section->FBucket, section->FHash);
    TIniSection*& head = FSectionIndex[static_cast<size_t>(section->FBucket)];
    section->FNextInBucket = head;
    head = section;
    if (existing) {
        section->FNextRepeat = existing->FNextRepeat;
        if (section->FNextRepeat)
            section->FNextRepeat->FPreviousRepeat = section;
        existing->FNextRepeat = section;
        section->FPreviousRepeat = existing;
    }
}

void TIniStorage::UnregisterSection(TIniSection* section)
{
    if (section->FLowerName.empty())
        return;
    const auto bucket = static_cast<size_t>(section->FBucket);
    if (bucket < FSectionIndex.size())
        for (TIniSection** link = &FSectionIndex[bucket]; *link; link = &(*link)->FNextInBucket)
            if (*link == section) {
                *link = section->FNextInBucket;
                break;
            }
    section->FNextInBucket = nullptr;
    section->LeaveRepeats();
}

void TIniStorage::RemoveChild(TCommonIniItem* item)
{
    TIniIdentList::RemoveChild(item);
    auto* removed = IniItemAs<TIniSection>(item);
    if (!removed || removed->FLowerName.empty())
        return;
    // Every section of the name leaves the index; the others are freed
    // (unregistered first, so that their own removal does no index work).
    std::vector<TIniSection*> sameName;
    const auto bucket = static_cast<size_t>(removed->FBucket);
    if (bucket < FSectionIndex.size())
        for (TIniSection** link = &FSectionIndex[bucket]; *link;) {
            TIniSection* section = *link;
            if (section->FLowerName.View() == removed->FLowerName.View()) {
                *link = section->FNextInBucket;
                section->FNextInBucket = nullptr;
                sameName.push_back(section);
            } else {
                link = &section->FNextInBucket;
            }
        }
    for (TIniSection* section : sameName)
        section->LeaveRepeats();
    removed->LeaveRepeats();
    for (TIniSection* section : sameName)
        if (section != removed)
            Free(section);
}

void TIniStorage::DropIndex()
{
    std::vector<TIniSection*>().swap(FSectionIndex);
    for (TCommonIniItem* item = GetFirst(); item; item = item->Next())
        if (auto* section = IniItemAs<TIniSection>(item)) {
            section->FNextInBucket = nullptr;
            section->FPreviousRepeat = nullptr;
            section->FNextRepeat = nullptr;
            section->FLowerName.Clear();
        }
    TIniIdentList::DropIndex();
}

void TIniStorage::TakeChildrenFrom(TIniStorage* other)
{
    if (!other || other == this)
        return;
    // The index is made before anything moves, so that its allocation cannot
    // fail with a section half taken.
    if (FSectionIndex.empty())
        FSectionIndex.assign(static_cast<size_t>(IniSectionBuckets), nullptr);
    // The other index goes at once: its sections keep their names and are
    // registered here one by one.
    std::vector<TIniSection*>().swap(other->FSectionIndex);
    while (TCommonIniItem* item = other->GetFirst()) {
        auto* section = IniItemAs<TIniSection>(item);
        if (!section || section->FLowerName.empty()) {
            item->SetOwner(this);
            continue;
        }
        other->TIniCollection::RemoveChild(section);
        section->FNextInBucket = nullptr;
        section->FNextRepeat = nullptr;
        section->FPreviousRepeat = nullptr;
        TIniCollection::AddChild(section);
        RegisterSection(section);
        if (section->FPreviousRepeat)
            section->RenumberKeys();
    }
}

TCommonIniItem* TIniStorage::CloneInto(TIniCollection* target)
{
    KivAssert(false, IniMethodNotApplicableText);
    return nullptr;
}

TCommonIniItem* TIniStorage::CloneItemInto(TIniCollection* target)
{
    KivAssert(false, IniMethodNotApplicableText);
    return nullptr;
}

TIniSection* TIniStorage::FindSection(const std::u16string& name)
{
    if (FSectionIndex.empty())
        return nullptr;
    const TSectionName index(name);
    TIniSection* section = FindRegisteredSection(index.Text, index.Fold, index.Bucket, index.Hash);
    return section ? section->FirstRepeat() : nullptr;
}

TIniSection* TIniStorage::GetOrAddSection(const std::u16string& name)
{
    if (TIniSection* found = FindSection(name))
        return found;
    if (IniItemAs<TIniCollection>(GetLast()))
        New<TIniEmptyLine>()->SetOwner(this);
    return AttachedTo(New<TIniSection>(u"[" + name + u"]", 2, Length(name)), this);
}

bool TIniStorage::SectionExists(const std::u16string& name)
{
    return FindSection(name) != nullptr;
}

std::u16string TIniStorage::ReadString(const std::u16string& section, const std::u16string& key,
                                       const std::u16string& defaultValue)
{
    TIniSection* found = FindSection(section);
    return found ? found->ReadString(key, defaultValue) : defaultValue;
}

void TIniStorage::WriteString(const std::u16string& section, const std::u16string& key, const std::u16string& value)
{
    TIniSection* found = GetOrAddSection(section);
    KivAssert(found);
    TIniIdent* ident = found->AddIdent(key);
    KivAssert(ident);
    ident->SetValue(value);
}

int32_t TIniStorage::ReadInteger(const std::u16string& section, const std::u16string& key, int32_t defaultValue)
{
    TIniSection* found = FindSection(section);
    TIniIdent* ident = found ? found->FindIdent(key) : nullptr;
    return ident ? StrToIntDefW(ident->GetValue(), defaultValue) : defaultValue;
}

void TIniStorage::WriteInteger(const std::u16string& section, const std::u16string& key, int32_t value)
{
    const std::string digits = std::to_string(value);
    WriteString(section, key, std::u16string(digits.begin(), digits.end()));
}

double TIniStorage::ReadFloat(const std::u16string& section, const std::u16string& key, double defaultValue)
{
    TIniSection* found = FindSection(section);
    TIniIdent* ident = found ? found->FindIdent(key) : nullptr;
    long double value = 0;
    if (!ident || TryStrToFloatW(ident->GetValue(), value) != 0 || std::fabs(value) > DBL_MAX)
        return defaultValue;
    return static_cast<double>(value);
}

bool TIniStorage::ReadBool(const std::u16string& section, const std::u16string& key, bool defaultValue)
{
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool TIniStorage::TrySaveToStrings(IIniLineSink* sink)
{
    try {
        SaveToStrings(sink);
        return true;
    } catch (...) {
        return false;
    }
}
