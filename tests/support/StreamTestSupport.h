// Streams the stream tests stand on: a memory stream that records what it is
// asked and can be told to fall short, and a deleter that frees objects.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "KivLib/kivStream.h"

struct TFreeObject {
    void operator()(TCommonObject* obj) const { Free(obj); }
};
template <class T>
using TOwned = std::unique_ptr<T, TFreeObject>;

template <class T, class... A>
TOwned<T> MakeOwned(A&&... args)
{
    return TOwned<T>(New<T>(std::forward<A>(args)...));
}

// A memory stream that records the count of every Read and Write, gives and
// takes at most its budgets (then less, and 0 when they are spent), and can
// hide its size.
class TProbeStream : public TMemoryStream {
public:
    bool UnknownSize = false;
    int64_t ReadBudget = INT64_MAX;
    int64_t WriteBudget = INT64_MAX;
    std::vector<int32_t> Reads;
    std::vector<int32_t> Writes;

    using TMemoryStream::Capacity;

    int64_t GetSize() override { return UnknownSize ? -1 : TMemoryStream::GetSize(); }

    int32_t Read(std::span<uint8_t> buffer, int32_t count, int32_t offset) override
    {
        Reads.push_back(count);
        int32_t n = TMemoryStream::Read(buffer, static_cast<int32_t>(std::min<int64_t>(count, ReadBudget)), offset);
        ReadBudget -= n;
        return n;
    }

    int32_t Write(std::span<const uint8_t> buffer, int32_t count, int32_t offset) override
    {
        Writes.push_back(count);
        int32_t n = TMemoryStream::Write(buffer, static_cast<int32_t>(std::min<int64_t>(count, WriteBudget)), offset);
        WriteBudget -= n;
        return n;
    }

    // The whole content, the position left alone.
    std::string Content()
    {
        std::string s(static_cast<size_t>(TMemoryStream::GetSize()), '\0');
        std::copy_n(Memory(), s.size(), s.begin());
        return s;
    }
};

// A memory stream holding the bytes of the text, positioned at 0.
inline TOwned<TProbeStream> ProbeWith(const std::string& bytes)
{
    auto s = MakeOwned<TProbeStream>();
    s->WriteAnsiString(bytes);
    s->SetPosition(0);
    s->Reads.clear();
    s->Writes.clear();
    return s;
}

// The bytes 0, 1, 2, ... (modulo 251) of the given length.
inline std::string CountingBytes(size_t length)
{
    std::string s(length, '\0');
    for (size_t i = 0; i < length; ++i)
        s[i] = static_cast<char>(i % 251);
    return s;
}
