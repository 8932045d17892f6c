// The hook chains of the hook manager (winHooks): singly linked lists of
// shared entries, newest first, that the handlers they call may change while
// they are walked. Pure computation; the Windows unit puts its hooks in them.
//
// References: an entry starts with one reference, which becomes the list's
// when it is pushed. The list's reference of an entry is held by the link
// that points at it: the head, or its predecessor's link to the next entry.
// Unlinking an entry moves the link past it and releases that reference;
// the entry keeps its own link (and its reference on its successor) until
// it goes. A walk holds one reference on the entry whose turn it is, and so,
// through that entry's link, on the rest of the chain behind it: a handler
// may unlink any entry (its own, the next one, all of them) during the call,
// and the walk goes on with the entries still linked. Entries pushed during
// a walk stand before it and are not visited by it.
//
// Owns: the list's reference of every linked entry.
// Threads: one thread (the main thread for the hook manager); no lock. The
// live-entry count is kept for that thread's inspection.
// Raises: nothing of its own; an exception of a visit passes through, and
// the walk's reference is released on the way out.
#pragma once

#include <cstddef>
#include <utility>

#include "zuTypes.h"

class THookLink : public TCommonRefObject {
public:
    THookLink();
    // Releases the link to the next entry (a chain of entries that only
    // this one kept goes with it, without recursion).
    void Dispose() override;

    // True once the entry has left its list.
    bool Unlinked() const { return FUnlinked; }

private:
    template <class T>
    friend class THookChain;
    friend void ReleaseHookLinks(THookLink* first);

    THookLink* FNext = nullptr;  // holds one reference
    bool FUnlinked = false;
};

// Releases one reference on the entry (nothing for nil); when that was its
// last, the entries behind it that only its link kept go too, one after the
// other.
void ReleaseHookLinks(THookLink* first);

// The number of hook entries alive in the process.
size_t LiveHookLinks();

// A list of entries of class T (a THookLink). Not an object of its own: a
// field of its owner, which calls Clear in its Dispose.
template <class T>
class THookChain {
public:
    THookChain() = default;
    THookChain(const THookChain&) = delete;
    THookChain& operator=(const THookChain&) = delete;

    // Puts the entry at the head; its creator's reference becomes the list's.
    void Push(T* entry)
    {
        THookLink* link = entry;
        link->FNext = FHead;
        FHead = link;
    }

    // Unlinks the first entry that match (const T&) accepts and releases
    // the list's reference on it; false when none matched.
    template <class F>
    bool RemoveFirst(F&& match)
    {
        for (THookLink** link = &FHead; *link; link = &(*link)->FNext) {
            THookLink* entry = *link;
            if (!match(static_cast<const T&>(*entry)))
                continue;
            if (entry->FNext)
                entry->FNext->_AddRef();
            *link = entry->FNext;
            entry->FUnlinked = true;
            entry->_Release();
            return true;
        }
        return false;
    }

    // Calls visit (T&) for each entry that was linked when the walk began
    // and is still linked when its turn comes, in list order.
    template <class F>
    void Walk(F&& visit) const
    {
        TRefPtr<THookLink> entry(FHead);
        while (entry) {
            if (!entry->FUnlinked)
                visit(static_cast<T&>(*entry.Get()));
            // Read after the call: the entry's link still holds its
            // successor, whether or not the entry itself was unlinked.
            entry = TRefPtr<THookLink>(entry->FNext);
        }
    }

    // Unlinks every entry and releases the list's references.
    void Clear()
    {
        for (THookLink* e = FHead; e; e = e->FNext)
            e->FUnlinked = true;
        ReleaseHookLinks(std::exchange(FHead, nullptr));
    }

    bool Empty() const { return FHead == nullptr; }

    size_t Count() const
    {
        size_t n = 0;
        for (const THookLink* e = FHead; e; e = e->FNext)
            ++n;
        return n;
    }

private:
    THookLink* FHead = nullptr;  // holds the list's reference on the first entry
};
