// RTSP 1.0 control client (OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN) on the
// HTTP client's handle record, connection pool and answer reading.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lx/net/LxInet.h"

// Most media channels one handle keeps; a description with more is bad input.
inline constexpr int cLxRtspMaxChannels = 64;

// Connects a session handle from InetOpen (level 2) or returns nil. URL gets
// the rtsp:// address without credentials: they go only in an Authorization
// line, when the camera asks.
PInet RtspConnect(PInet h, std::string_view host, uint16_t port, std::string_view password,
                  std::string_view userName, std::string_view path);
// One request on a connected handle; true when the status was 200 or 401.
// Unless it was 200, the handle's ErrorText says why in plain words.
bool RtspRequest(PInet h, std::string_view method);
bool RtspProbe(std::string_view agent, std::string_view url, std::string_view userName, uint16_t port,
               TLxTimeOut timeOut, std::string_view password);

// Pieces, public for the reader and for tests.
std::string BuildRtspRequest(PInet h);
uint32_t ParseRtspResponse(PInet h, const std::string& head);
// Appends the media sections ("m=" lines) of an SDP description to the
// handle's channels; false when the description would pass cLxRtspMaxChannels.
bool ParseSdpMedia(PInet h, std::string_view sdp);
void ParseTransport(PInet h, const std::string& head);
