// Stream receives for the streaming subsystem: receiving into a growable byte
// stream and skipping an HTTP request head at its start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lx/net/LxSocket.h"

// A growable byte buffer with a read position, the memory stream of the
// receive routines.
struct TLxByteStream
{
    std::vector<uint8_t> Data;
    size_t Position = 0;

    size_t Size() const { return Data.size(); }
    void SetSize(size_t n)
    {
        Data.resize(n);
        if (Position > n) Position = n;
    }
    void Clear()
    {
        Data.clear();
        Position = 0;
    }
    void Append(const void* p, size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        Data.insert(Data.end(), b, b + n);
    }
    size_t Unread() const { return Data.size() - Position; }
};

// Sets the stream's size to newSize and receives at most newSize - offset
// bytes at offset: one plain receive when single, else RecvWithTimeOut. Bytes
// received are also appended to dump when given. Returns the receive count.
int RecvToStream(TSocket s, TLxByteStream& stream, bool single, TLxByteStream* dump, size_t newSize,
                 bool fill, int timeoutMs, size_t offset);

// Recognises a POST, GET or CONNECT request head at the start of the stream,
// reading more bytes one at a time until its blank line; positions the stream
// after the head and returns true, or positions it at 0 and returns false.
bool SkipHttpRequestHeader(TSocket s, TLxByteStream& stream, bool single, TLxByteStream* dump, int timeoutMs);
