// What the stream tests stand on: a memory stream that records what it is
// asked and can be told to fall short, a read-only stream of any 64-bit size,
// and fixtures of compressed data.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "KivLib/kivStream.h"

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

// "class: message" of the exception the call raises, "(none)" without one.
inline std::string Raised(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Exception& e) {
        return e.ClassName() + ": " + e.Message();
    }
    return "(none)";
}

// The rest of the stream from its position.
inline std::string ReadAll(TStream& s)
{
    std::vector<uint8_t> buffer(static_cast<size_t>(s.GetSize() - s.GetPosition()));
    buffer.resize(static_cast<size_t>(std::max(s.ReadBuf(buffer, static_cast<int32_t>(buffer.size())), 0)));
    return std::string(buffer.begin(), buffer.end());
}

// The bytes 0, 1, 2, ... (modulo 251) of the given length.
inline std::string CountingBytes(size_t length)
{
    std::string s(length, '\0');
    for (size_t i = 0; i < length; ++i)
        s[i] = static_cast<char>(i % 251);
    return s;
}

// The bytes of a simple generator: they do not compress.
inline std::string NoiseBytes(size_t length, uint32_t seed = 1)
{
    std::string s(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        seed = seed * 1664525u + 1013904223u;
        s[i] = static_cast<char>(seed >> 24);
    }
    return s;
}

// The data compressed by zlib: windowBits 15 gives the zlib format, -15 raw
// deflate data.
inline std::string Deflate(const std::string& data, int windowBits)
{
    z_stream zs{};
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// A read-only stream of any 64-bit size: zeros, except the given bytes at the
// given offset.
class TSparseStream : public TStream {
public:
    explicit TSparseStream(int64_t size, int64_t at = 0, std::string bytes = {})
        : FSize(size), FAt(at), FBytes(std::move(bytes))
    {
    }
    int64_t GetPosition() override { return FPosition; }
    void SetPosition(int64_t position) override { FPosition = position; }
    int64_t GetSize() override { return FSize; }
    int32_t Read(std::span<uint8_t> buffer, int32_t count, int32_t offset) override
    {
        int32_t n = static_cast<int32_t>(std::clamp<int64_t>(FSize - FPosition, 0, count));
        uint8_t* out = buffer.data() + offset;
        std::fill_n(out, n, 0);
        int64_t from = std::max(FPosition, FAt);
        int64_t to = std::min(FPosition + n, FAt + static_cast<int64_t>(FBytes.size()));
        if (from < to)
            std::memcpy(out + (from - FPosition), FBytes.data() + (from - FAt), static_cast<size_t>(to - from));
        FPosition += n;
        return n;
    }

private:
    int64_t FSize;
    int64_t FAt;
    std::string FBytes;
    int64_t FPosition = 0;
};
