// Decoder of HTTP/1.1 chunked transfer coding, fed with the body bytes as
// they arrive; chunk lines may be split anywhere between reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TLxChunkedDecoder
{
  public:
    // Longest chunk-size line (size, extensions) or trailer line accepted.
    static constexpr size_t cMaxLine = 4096;

    void Reset();
    // Decodes n bytes, appending the chunk data to out. Returns the number of
    // input bytes consumed: fewer than n only once the last chunk and its
    // trailer have ended (the rest belongs to whatever follows) or on bad input.
    size_t Feed(const uint8_t* in, size_t n, std::vector<uint8_t>& out);
    bool Done() const { return FState == EState::Done; }
    bool Failed() const { return FState == EState::Failed; }

  private:
    enum class EState
    {
        Size,
        Ext,
        SizeLf,
        Data,
        DataCr,
        DataLf,
        Trailer,
        TrailerLf,
        Done,
        Failed
    };
    EState FState = EState::Size;
    uint64_t FRemain = 0; // data bytes left in the current chunk
    int FDigits = 0;      // hex digits of the current size
    size_t FLineLen = 0;  // bytes of the current size or trailer line
    bool FTrailerEmpty = true;
};
