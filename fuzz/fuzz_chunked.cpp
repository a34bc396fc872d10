// libFuzzer target: the chunked decoder. Decoding in one piece and in two
// pieces cut at a position taken from the input must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "lx/net/LxInetChunked.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t cut = data[0] % size;
  ++data;
  --size;
  TLxChunkedDecoder whole, split;
  std::vector<uint8_t> a, b;
  const size_t usedA = whole.Feed(data, size, a);
  size_t usedB = split.Feed(data, std::min(cut, size), b);
  if (usedB == std::min(cut, size)) usedB += split.Feed(data + usedB, size - usedB, b);
  if (a != b || usedA != usedB || whole.Done() != split.Done() || whole.Failed() != split.Failed()) std::abort();
  if (usedA > size) std::abort();
  return 0;
}
