// libFuzzer target: the chunked decoder.
// Raw input (first byte even): decoding in one piece, in two pieces cut at a
// position taken from the input and byte by byte must agree; no more bytes come
// out than went in, and the decoder stops early only when done or failed.
// Encoded input (first byte odd): the rest is cut into chunks of sizes taken from
// the input, with extensions and a trailer; decoding gives back exactly the rest
// and leaves the bytes after the body unread.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "lx/net/LxInetChunked.h"

namespace {

struct TResult
{
    std::vector<uint8_t> Out;
    size_t Used = 0;
    bool Done = false;
    bool Failed = false;

    bool operator==(const TResult&) const = default;
};

// Feeds the input in pieces of at most piece bytes, as a reader would.
TResult Decode(const uint8_t* data, size_t size, size_t piece)
{
    TLxChunkedDecoder d;
    TResult r;
    while (r.Used < size) {
        const size_t n = std::min(piece, size - r.Used);
        const size_t used = d.Feed(data + r.Used, n, r.Out);
        LX_FUZZ_CHECK(used <= n);
        r.Used += used;
        if (used < n) {
            LX_FUZZ_CHECK(d.Done() || d.Failed());
            break;
        }
    }
    r.Done = d.Done();
    r.Failed = d.Failed();
    LX_FUZZ_CHECK(!(r.Done && r.Failed));
    // Every data byte out was one byte in, and framing takes at least 3 bytes.
    LX_FUZZ_CHECK(r.Out.size() <= r.Used);
    return r;
}

void CheckRaw(const uint8_t* data, size_t size, size_t cut)
{
    const TResult whole = Decode(data, size, size + 1);
    LX_FUZZ_CHECK(Decode(data, size, 1) == whole);
    // Two pieces cut at cut.
    TLxChunkedDecoder d;
    TResult split;
    split.Used = d.Feed(data, cut, split.Out);
    if (split.Used == cut) split.Used += d.Feed(data + cut, size - cut, split.Out);
    split.Done = d.Done();
    split.Failed = d.Failed();
    LX_FUZZ_CHECK(split == whole);
}

void CheckEncoded(const uint8_t* data, size_t size)
{
    // Sizes come from the front of the input, payload from the back.
    size_t sizes = 0;
    std::string coded;
    size_t pos = size;
    std::vector<uint8_t> payload;
    while (sizes < pos) {
        const size_t want = data[sizes++];
        const size_t n = std::min(want, pos - sizes);
        if (n == 0) continue;
        const uint8_t* chunk = data + pos - n;
        pos -= n;
        char line[32];
        std::snprintf(line, sizeof line, want & 1 ? "%zx\r\n" : "%zX;n=\"v\"\r\n", n);
        coded += line;
        coded.append(reinterpret_cast<const char*>(chunk), n);
        coded += "\r\n";
        payload.insert(payload.end(), chunk, chunk + n);
    }
    coded += size & 1 ? "0\r\n\r\n" : "0\r\nX-Trailer: 1\r\n\r\n";
    const size_t body = coded.size();
    coded += "HTTP/1.1 200 OK\r\n";
    const auto* p = reinterpret_cast<const uint8_t*>(coded.data());
    for (size_t piece : {coded.size(), size_t{1}, size_t{7}}) {
        const TResult r = Decode(p, coded.size(), piece);
        LX_FUZZ_CHECK(r.Done && r.Out == payload && r.Used == body);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    if (mode & 1)
        CheckEncoded(data, size);
    else
        CheckRaw(data, size, size == 0 ? 0 : (mode >> 1) % (size + 1));
    return 0;
}
