// Built-in HTTP/1.1 client with the handle interface of the Windows Internet
// functions: one TInet record is session, connection and request handle.
//
// Calling order of a stream reader:
//   PInet s = InetOpen(agent, 0, proxy);          // level 1
//   InetSetTimeOut(s, lxtMedium);
//   PInet c = InetConnect(s, host, port, user, password, cLxInetServiceHttp);  // level 2, or nil
//   PInet r = InetOpenRequest(c, "GET", path);    // level 3
//   InetSendRequest(r); InetQueryInfo(r, cLxInetQueryStatusCode, status);
//   on 401: InetSetOption(r, 28, user) and (r, 29, password), InetSendRequest(r) again
//   while (InetReadFile(r, buf, 8192, n) && n > 0) ...   // decoded body bytes as they arrive
//   InetCloseHandle(r); InetCloseHandle(c); InetCloseHandle(s);  // the last one frees
// Every wait checks the handle's Abort flag (InetAbortFlag) at least every 100 ms.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lx/net/LxInetTypes.h"

PInet InetOpen(std::string_view agent, uint32_t accessType = 0, std::string_view proxy = {},
               std::string_view proxyBypass = {}, uint32_t flags = 0);
void InetSetTimeOut(PInet h, TLxTimeOut timeOut);
PInet InetConnect(PInet h, std::string_view server, uint16_t port, std::string_view userName,
                  std::string_view password, uint32_t service, uint32_t flags = 0, uintptr_t context = 0);
// Options 28, 29, 43, 44 set user name, password, proxy user name, proxy
// password to the first length characters of text; the request is composed again.
bool InetSetOption(PInet h, uint32_t option, std::string_view text, uint32_t length = UINT32_MAX);
PInet InetOpenRequest(PInet h, std::string_view verb, std::string_view path, std::string_view version = {},
                      std::string_view referrer = {}, const char* const* acceptTypes = nullptr,
                      uint32_t flags = 0, uintptr_t context = 0);
bool InetSendRequest(PInet h, std::string_view headers = {}, uint32_t headersLength = 0,
                     const void* optional = nullptr, uint32_t optionalLength = 0);
// Reads the answer head (following up to three redirects); status out.
bool InetQueryInfo(PInet h, uint32_t infoLevel, uint32_t& status, uint32_t* bufferLength = nullptr,
                   uint32_t* index = nullptr);
// Body bytes as soon as they arrive (chunked bodies decoded). True with n > 0:
// data; true with 0: end of data; false: nothing within WaitRecv, a hard error
// or an abort.
bool InetReadFile(PInet h, void* buffer, uint32_t count, uint32_t& bytesRead);
// Steps the record back one level; the close at level 1 frees it. False for nil.
bool InetCloseHandle(PInet h);
bool HttpProbe(std::string_view agent, std::string_view url, std::string_view userName, uint16_t port,
               TLxTimeOut timeOut, std::string_view password);

// The handle's abort flag: setting it from any thread ends the handle's waits.
std::shared_ptr<std::atomic<bool>> InetAbortFlag(PInet h);

// Pieces of the client, also used by the RTSP client.
std::string BuildHttpRequest(PInet h);
// The origin's authorization line for the answer head in Header, or the
// proxy's (forProxy) for the proxy's answer head in ProxyHeader; empty when none.
std::string BuildAuthorization(PInet h, bool forProxy = false);
// The Digest answer to challenge for method and uri, headerName first
// ("Authorization: Digest "), cnonce as the client nonce. A challenge without
// qop gets the RFC 2069 answer, without cnonce, nc and qop.
struct TLxAuthChallenge;
std::string DigestLine(const std::string& headerName, const std::string& user, const std::string& pass,
                       const TLxAuthChallenge& challenge, const std::string& method, const std::string& uri,
                       const std::string& cnonce);
// The CONNECT request that opens a tunnel to ReceiverHost:ReceiverPort.
std::string BuildConnectRequest(PInet h);
int SendText(PInet h, const std::string& text);
bool ReadResponse(PInet h, uint32_t& status);
// The status of an answer head: version, a blank and three digits (100 to
// 999), at their first place in the head; 0 when the head has none.
uint32_t FindAnswerStatus(const std::string& head, const std::string& version);
// Parses an HTTP answer head into the handle; returns the status (0 when none).
uint32_t ParseHttpResponse(PInet h, const std::string& head);
// Whether the request may carry the user's credentials: the current server
// asked for them and is the origin they were given for (or the user trusts
// the servers its redirects lead to).
bool CredentialsAllowed(PInet h);
bool SameServer(const std::string& hostA, uint16_t portA, const std::string& hostB, uint16_t portB);
// Sets Session to a fresh client nonce (random, hex).
void NewClientNonce(PInet h);
