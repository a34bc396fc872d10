// libFuzzer target: an HTTP answer head as the client parses it, with the
// authorization line built from it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lx/net/LxInet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static PInet h = [] {
    PInet p = InetOpen("");
    p->OriginHost = "fuzz.test";
    p->OriginPort = 80;
    return p;
  }();
  h->ReceiverHost = "fuzz.test";
  h->ReceiverPort = 80;
  h->FileName = h->OriginFileName = "/";
  h->Qwery = "GET";
  h->UserName = "u";
  h->Password = "p";
  h->ProxyUserName = "pu";
  h->Header.assign(reinterpret_cast<const char*>(data), size);
  h->ProxyHeader = h->Header;
  ParseHttpResponse(h, h->Header);
  BuildAuthorization(h);
  BuildAuthorization(h, true);
  BuildHttpRequest(h);
  return 0;
}
