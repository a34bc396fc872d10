// libFuzzer target: RTSP answers (DESCRIBE with its description, SETUP with
// its transport) as the client parses them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lx/net/LxInetRtsp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PInet h = InetOpen("");
  h->OriginHost = "fuzz.test";
  h->OriginPort = 554;
  h->VersionProtocol = "RTSP/1.0";
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t end = text.find("\r\n\r\n");
  const std::string head = end == std::string::npos ? text : text.substr(0, end + 4);
  if (end != std::string::npos) h->Buffer.Append(text.data() + end + 4, text.size() - end - 4);
  h->Qwery = "DESCRIBE";
  ParseRtspResponse(h, head);
  ParseSdpMedia(h, text);
  h->Qwery = "SETUP";
  h->CurChannel = h->ChannelCount > 0 ? 0 : -1;
  BuildRtspRequest(h);
  ParseRtspResponse(h, head);
  ParseTransport(h, head);
  h->Qwery = "PLAY";
  BuildRtspRequest(h);
  InetCloseHandle(h);
  return 0;
}
