/*
 * Strips the chunk framing from an HTTP body with a state machine whose whole position lives in
 * the object, so a call can stop at any byte and the next one resumes there. Feed goes from a size
 * line to the data, over the line end behind it and on to the next size line; a size of zero leads
 * to the trailer and then to Done. Done and Failed hold until Reset, which has to run before the
 * decoder takes another body.
 */
#include "lx/net/LxInetChunked.h"

#include <algorithm>

void TLxChunkedDecoder::Reset()
{
    FState = EState::Size;
    FRemain = 0;
    FDigits = 0;
    FLineLen = 0;
    FTrailerEmpty = true;
}

namespace {
int HexDigit(uint8_t c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

// On bad input the offending byte counts as not consumed, hence the returns of i - 1. Chunk data
// appended to out before the error stays there.
size_t TLxChunkedDecoder::Feed(const uint8_t* in, size_t n, std::vector<uint8_t>& out)
{
    size_t i = 0;
    while (i < n) {
        switch (FState) {
        case EState::Done:
        case EState::Failed:
            return i;
        case EState::Data: {
            // Copies as one block up to the end of the chunk or of the input: with FRemain 10 and
            // 4 bytes left in the input, 4 are taken and 6 are awaited from the next call.
            size_t take = static_cast<size_t>(std::min<uint64_t>(FRemain, n - i));
            out.insert(out.end(), in + i, in + i + take);
            i += take;
            FRemain -= take;
            if (FRemain == 0) FState = EState::DataCr;
            continue;
        }
        default:
            break;
        }
        const uint8_t c = in[i++];
        switch (FState) {
        case EState::Size: {
            int d = HexDigit(c);
            if (d >= 0) {
                // 15 hex digits keep the size far below overflow.
                if (++FDigits > 15) {
                    FState = EState::Failed;
                    return i - 1;
                }
                // For the size "1A" FRemain becomes 1, then 1 * 16 + 10 = 26.
                FRemain = FRemain * 16 + static_cast<uint64_t>(d);
            } else if (FDigits > 0 && (c == ';' || c == ' ' || c == '\t')) {
                FState = EState::Ext;
            } else if (FDigits > 0 && c == '\r') {
                FState = EState::SizeLf;
            } else if (FDigits > 0 && c == '\n') {
                // A bare LF ends the line as well as CR LF. Size 0 marks the last chunk, which has
                // no data, so the trailer comes next.
                FState = FRemain ? EState::Data : EState::Trailer;
                FLineLen = 0;
                FTrailerEmpty = true;
            } else {
                FState = EState::Failed;
                return i - 1;
            }
            break;
        }
        case EState::Ext:
            // Extension bytes are dropped, but still counted, so a line without an end cannot go
            // on for ever.
            if (++FLineLen > cMaxLine) {
                FState = EState::Failed;
                return i - 1;
            }
            if (c == '\r')
                FState = EState::SizeLf;
            else if (c == '\n') {
                FState = FRemain ? EState::Data : EState::Trailer;
                FLineLen = 0;
                FTrailerEmpty = true;
            }
            break;
        case EState::SizeLf:
            if (c != '\n') {
                FState = EState::Failed;
                return i - 1;
            }
            FState = FRemain ? EState::Data : EState::Trailer;
            FLineLen = 0;
            FTrailerEmpty = true;
            break;
        case EState::DataCr:
            if (c == '\r')
                FState = EState::DataLf;
            else if (c == '\n') {
                FState = EState::Size;
                FDigits = 0;
                FRemain = 0;
                FLineLen = 0;
            } else {
                FState = EState::Failed;
                return i - 1;
            }
            break;
        case EState::DataLf:
            if (c != '\n') {
                FState = EState::Failed;
                return i - 1;
            }
            FState = EState::Size;
            FDigits = 0;
            FRemain = 0;
            FLineLen = 0;
            break;
        case EState::Trailer:
            if (c == '\r') {
                FState = EState::TrailerLf;
            } else if (c == '\n') {
                if (FTrailerEmpty) FState = EState::Done;
                FLineLen = 0;
                FTrailerEmpty = true;
            } else {
                FTrailerEmpty = false;
                if (++FLineLen > cMaxLine) {
                    FState = EState::Failed;
                    return i - 1;
                }
            }
            break;
        case EState::TrailerLf:
            if (c != '\n') {
                FState = EState::Failed;
                return i - 1;
            }
            // Only an empty line ends the body; the end of a trailer field starts the next line
            // with a fresh count.
            if (FTrailerEmpty) {
                FState = EState::Done;
            } else {
                FState = EState::Trailer;
                FLineLen = 0;
                FTrailerEmpty = true;
            }
            break;
        default:
            break;
        }
    }
    return i;
}
