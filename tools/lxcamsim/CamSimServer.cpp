/*
 * An HTTP server that plays a network camera, with faults switched on by its options. Listen must
 * succeed before Run, which accepts connections, gives each its own thread in ServeClient and runs
 * ProduceFrames beside them. The producer publishes one current picture in FFrame under
 * FFrameLock, and the stream threads wait for it in WaitFrame. The Serve methods that return bool
 * report whether the connection may go on; false leads ServeClient to close it. When Run ends it
 * sets FStop, which the waiting loops check.
 */
#include "CamSimServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "lx/net/LxInetUtils.h"

namespace {

const char* const cBoundary = "lxcamsimboundary";
// Tested before a read, not after, so a head can exceed this by up to one 4096-byte read and still
// be accepted.
constexpr size_t cMaxRequestHead = 16384;

// Wall-clock time, because it is sent to clients and drawn into pictures; the pacing uses
// steady_clock, which does not jump.
uint64_t RealtimeMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Sleeps in slices of at most 20 ms so that a stop is noticed soon. The total is rounded up to
// whole slices: 50 ms takes three, about 60 ms.
void SleepMs(int ms, const std::atomic<bool>& stop) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!stop && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 20)));
}

// name=value pairs of an authorization header, values unquoted; quoted
// values are marked so that a bare-token field can be checked.
struct TAuthParam {
  std::string Value;
  bool Quoted = false;
};
// Turns text such as qop=auth, nc=00000001, realm="x" into a map keyed by the lowercased name. A
// repeated name keeps its last value, and a missing closing quote ends the parse with the pairs
// found so far.
std::map<std::string, TAuthParam> ParseAuthParams(const std::string& text) {
  std::map<std::string, TAuthParam> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == ',' || text[i] == '\t')) ++i;
    size_t eq = text.find('=', i);
    if (eq == std::string::npos) break;
    std::string name = LowerCase(Trim(text.substr(i, eq - i)));
    i = eq + 1;
    TAuthParam p;
    if (i < text.size() && text[i] == '"') {
      p.Quoted = true;
      size_t close = text.find('"', i + 1);
      if (close == std::string::npos) break;
      p.Value = text.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      size_t comma = text.find(',', i);
      if (comma == std::string::npos) comma = text.size();
      p.Value = Trim(text.substr(i, comma - i));
      i = comma;
    }
    out[name] = p;
  }
  return out;
}

}  // namespace

// ReadRequest stores names through the same LowerCase, so lookups ignore case. A missing field and
// an empty one both give an empty string.
std::string TCamSimRequest::Field(const std::string& name) const {
  auto it = Fields.find(LowerCase(name));
  return it == Fields.end() ? std::string() : it->second;
}

TCamSimServer::TCamSimServer(const TCamSimOptions& options)
    : FOptions(options), FPictures(options.Width, options.Height, options.Quality) {
  // One value for the server's whole life; Authorized wants it back unchanged in Digest answers.
  FOpaque = RandomHex(8);
  // 64x48 real pictures: about a kilobyte, whatever size their header states.
  if (FOptions.HugeWidth > 0) FHugePictures = std::make_unique<TCamSimPictures>(64, 48, options.Quality);
  // Opened for appending. If that fails FLog is null and LogRequest does nothing.
  if (!FOptions.RequestLog.empty()) FLog = std::fopen(FOptions.RequestLog.c_str(), "a");
}

// The time is monotonic milliseconds, fit for intervals but not a date. The lock keeps the lines
// in one piece, and the flush lets a reader follow the log while the server runs.
void TCamSimServer::LogRequest(const TCamSimRequest& req, int inFlight) {
  if (!FLog) return;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const long long ms = static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  std::lock_guard lock(FLogLock);
  std::fprintf(FLog, "%lld %d %s %s\n", ms, inFlight, req.Method.c_str(), req.Target.c_str());
  std::fflush(FLog);
}

bool TCamSimServer::ServeReply(int fd, const TCamSimReply& reply, bool keepAlive) {
  // Nothing has been sent yet, so the client sees the connection end without an answer.
  if (reply.Drop) return false;
  // A byte count takes precedence: Status and Text are then ignored and the answer is 200.
  if (reply.Bytes > 0) {
    if (!SendHead(fd, 200, "OK",
                  {"Content-Type: application/octet-stream", "Content-Length: " + std::to_string(reply.Bytes)},
                  keepAlive))
      return false;
    // Whole cycles of the pattern, so that every piece goes on where the last ended.
    static const std::vector<uint8_t> piece = [] {
      std::vector<uint8_t> p(251 * 256);
      // The byte at body offset k is k % 251, so a receiver can check content and position. The
      // piece has 64256 bytes, a multiple of 251, so the next one starts at 0 again.
      for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i % 251);
      return p;
    }();
    for (uint64_t left = reply.Bytes; left > 0 && !FStop;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
      if (!SendAll(fd, piece.data(), n)) return false;
      left -= n;
    }
    // A stop can leave the body shorter than its Content-Length, so the connection must not be
    // reused.
    return keepAlive && !FStop;
  }
  const std::string body = reply.Text;
  const std::string reason = reply.Status < 300 ? "OK" : reply.Status < 400 ? "Moved" : "Error";
  if (!SendHead(fd, reply.Status, reason,
                {"Content-Type: text/plain", "Content-Length: " + std::to_string(body.size())}, keepAlive) ||
      !SendAll(fd, body.data(), body.size()))
    return false;
  return keepAlive;
}

// With HugeEvery 3, pictures 3, 6 and 9 are small ones with a false size. Number 0, used for
// snapshots, is also such a picture whenever FHugePictures exists. HugeEvery must not be 0.
std::vector<uint8_t> TCamSimServer::Picture(uint64_t number, uint64_t timeMs) const {
  if (!FHugePictures || number % static_cast<uint64_t>(FOptions.HugeEvery) != 0)
    return FPictures.Encode(number, timeMs);
  std::vector<uint8_t> jpeg = FHugePictures->Encode(number, timeMs);
  SetFrameSize(jpeg, FOptions.HugeWidth, FOptions.HugeHeight);
  return jpeg;
}

// Closes only the listening socket and the log; client threads and their sockets are finished
// inside Run.
TCamSimServer::~TCamSimServer() {
  if (FListen >= 0) ::close(FListen);
  if (FLog) std::fclose(FLog);
}

// Returns the bound port, or 0 on failure with errno telling why.
uint16_t TCamSimServer::Listen() {
  // IPv4 or IPv6 (brackets allowed), read as an address, never as a name.
  std::string host = FOptions.Bind;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  sockaddr_storage a{};
  socklen_t len = 0;
  auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
  auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
  if (::inet_pton(AF_INET, host.c_str(), &a4->sin_addr) == 1) {
    a4->sin_family = AF_INET;
    a4->sin_port = htons(FOptions.Port);
    len = sizeof(*a4);
  } else if (::inet_pton(AF_INET6, host.c_str(), &a6->sin6_addr) == 1) {
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(FOptions.Port);
    len = sizeof(*a6);
  } else {
    // No system call failed here, so errno is set by hand for the caller.
    errno = EINVAL;
    return 0;
  }
  FListen = ::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FListen < 0) return 0;
  int on = 1;
  ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  if (::bind(FListen, reinterpret_cast<sockaddr*>(&a), len) != 0) return 0;
  if (::listen(FListen, 128) != 0) return 0;
  ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
  // Read back from the socket, because with port 0 the system chooses the number.
  FPort = ntohs(a.ss_family == AF_INET6 ? a6->sin6_port : a4->sin_port);
  return FPort;
}

// Blocks until stop is set, then ends and joins the threads it started, so the object can be
// destroyed once this returns.
void TCamSimServer::Run(const std::atomic<bool>& stop) {
  std::thread producer([this] { ProduceFrames(); });
  struct TClient {
    std::thread Thread;
    std::shared_ptr<std::atomic<bool>> Done;
  };
  std::vector<TClient> clients;
  while (!stop) {
    // The 100 ms timeout lets the loop see stop and collect finished threads even when nobody
    // connects.
    pollfd p{FListen, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        // Counted in accept order, so /stats includes every earlier connection.
        ++FConnections;
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        // A client that stops reading makes send fail after ten seconds, which ends its thread
        // instead of holding it forever.
        timeval tv{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
        {
          // Registered before the thread starts. Otherwise ServeClient could erase the number
          // first, and a stale entry would stay in the set.
          std::lock_guard lock(FClientsLock);
          FClientFds.insert(fd);
        }
        // Set as the thread's last act, so that the join below hardly waits and does not hold up
        // new connections. It is shared because the TClient may move inside the vector.
        auto done = std::make_shared<std::atomic<bool>>(false);
        clients.push_back({std::thread([this, fd, done] {
                             ServeClient(fd);
                             done->store(true);
                           }),
                           done});
      }
    }
    // Join the threads of clients that have gone.
    for (size_t i = clients.size(); i-- > 0;) {
      // Walking from the back keeps erase from shifting entries that are still to be looked at.
      if (clients[i].Done->load()) {
        clients[i].Thread.join();
        clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  // Set before the wake-ups below, so that threads they wake find it true and leave.
  FStop = true;
  {
    std::lock_guard lock(FClientsLock);
    // Shutdown wakes threads blocked in recv or send, but leaves closing to ServeClient.
    for (int fd : FClientFds) ::shutdown(fd, SHUT_RDWR);
  }
  FFrameCond.notify_all();
  for (auto& c : clients) c.Thread.join();
  producer.join();
}

// Makes pictures only while a stream is open; the number stands still otherwise. The schedule
// keeps running, so a new stream waits at most about one period for a fresh picture.
void TCamSimServer::ProduceFrames() {
  // IntervalMs wins over Fps: 2000 gives 2 s, while Fps 25 alone gives 40000 microseconds. The max
  // avoids a division by zero.
  const auto period = FOptions.IntervalMs > 0 ? std::chrono::microseconds(1000LL * FOptions.IntervalMs)
                                               : std::chrono::microseconds(1000000 / std::max(1, FOptions.Fps));
  auto next = std::chrono::steady_clock::now();
  uint64_t number = 0;
  while (!FStop) {
    if (FStreamClients.load() > 0) {
      // The first picture is number 1, so a stream asking for one after 0 accepts it.
      ++number;
      const uint64_t t = RealtimeMs();
      // Encoded and hashed outside the lock, so clients are not held up. The shared pointer to
      // const data keeps a picture alive for threads still sending it after FFrame has moved on.
      auto jpeg = std::make_shared<const std::vector<uint8_t>>(Picture(number, t));
      std::string md5 = MD5Hex(std::string_view(reinterpret_cast<const char*>(jpeg->data()), jpeg->size()));
      {
        std::lock_guard lock(FFrameLock);
        FFrame.Number = number;
        FFrame.TimeMs = t;
        FFrame.Jpeg = std::move(jpeg);
        FFrame.Md5 = std::move(md5);
      }
      FFrameCond.notify_all();
    }
    next += period;
    const auto now = std::chrono::steady_clock::now();
    // After a late picture the schedule restarts from now, so lost time is not made up with a
    // burst.
    if (next < now) next = now;
    std::unique_lock lock(FFrameLock);
    // Only FStop ends this wait early; the notifications for new pictures do not satisfy the
    // predicate.
    FFrameCond.wait_until(lock, next, [this] { return FStop.load(); });
  }
}

// Returns the newest picture, not the next in line: a client that has sent 5 while the producer
// reached 9 gets 9. On a stop it may return an old or empty frame, so the caller must check FStop.
TCamSimServer::TFrame TCamSimServer::WaitFrame(uint64_t after) {
  std::unique_lock lock(FFrameLock);
  FFrameCond.wait(lock, [&] { return FStop.load() || FFrame.Number > after; });
  return FFrame;
}

// Repeats until n bytes are out, since send may take fewer. MSG_NOSIGNAL turns a vanished client
// into an error return instead of a SIGPIPE that would end the process.
bool TCamSimServer::SendAll(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) {
      if (w < 0 && errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Entries of fields come without a line end, which is added here. The caller must supply a
// matching Content-Length or chunked coding if the connection is to stay open.
bool TCamSimServer::SendHead(int fd, int code, const std::string& reason,
                             const std::vector<std::string>& fields, bool keepAlive) {
  std::string head = std::string(FOptions.Http10 ? "HTTP/1.0 " : "HTTP/1.1 ") + std::to_string(code) + " " +
                     reason + "\r\nServer: lxcamsim\r\n";
  for (const auto& f : fields) head += f + "\r\n";
  // HTTP/1.0 closes by default, so it needs no such field.
  if (!keepAlive && !FOptions.Http10) head += "Connection: close\r\n";
  head += "\r\n";
  if (FOptions.DelayMs > 0) SleepMs(FOptions.DelayMs, FStop);
  if (FOptions.SplitHead) {
    // The status line first, the rest after a pause: the head spans reads.
    const size_t eol = head.find("\r\n") + 2;
    if (!SendAll(fd, head.data(), eol)) return false;
    SleepMs(50, FStop);
    return SendAll(fd, head.data() + eol, head.size() - eol);
  }
  return SendAll(fd, head.data(), head.size());
}

// Reads up to the blank line and leaves later bytes in pending, so a second request that arrived
// in the same read is served next. False means a closed connection, an error, a stop, too long a
// head or a malformed request line.
bool TCamSimServer::ReadRequest(int fd, std::string& pending, TCamSimRequest& req) {
  while (pending.find("\r\n\r\n") == std::string::npos) {
    if (pending.size() > cMaxRequestHead || FStop) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) return false;
    pending.append(buf, static_cast<size_t>(n));
  }
  const size_t end = pending.find("\r\n\r\n");
  // Keeps the line end of the last field, so the searches for "\r\n" below succeed on it too.
  std::string head = pending.substr(0, end + 2);
  pending.erase(0, end + 4);
  req = TCamSimRequest{};
  size_t eol = head.find("\r\n");
  std::string line = head.substr(0, eol);
  size_t s1 = line.find(' '), s2 = line.rfind(' ');
  // The first and last space split the line: "GET /a HTTP/1.1" has them at 3 and 6, which gives
  // the target "/a". A single space means no version and is refused.
  if (s1 == std::string::npos || s2 == s1) return false;
  req.Method = line.substr(0, s1);
  req.Target = line.substr(s1 + 1, s2 - s1 - 1);
  req.Version = line.substr(s2 + 1);
  size_t pos = eol + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    std::string f = head.substr(pos, e - pos);
    pos = e + 2;
    size_t colon = f.find(':');
    if (colon == std::string::npos) continue;
    // A repeated field keeps its last value.
    req.Fields[LowerCase(Trim(f.substr(0, colon)))] = Trim(f.substr(colon + 1));
  }
  return true;
}

// Creates and remembers a new nonce per call. Authorized accepts a remembered nonce more than
// once.
std::string TCamSimServer::Challenge() {
  std::string nonce = RandomHex(16);
  {
    std::lock_guard lock(FAuthLock);
    // Bounds the memory. A client still using a forgotten nonce gets another 401 with a new one.
    if (FNonces.size() > 10000) FNonces.clear();
    FNonces.insert(nonce);
  }
  std::string d = "WWW-Authenticate: Digest realm=\"" + FOptions.Realm + "\"";
  if (FOptions.Qop != "none") d += ", qop=\"" + FOptions.Qop + "\"";
  d += ", nonce=\"" + nonce + "\", opaque=\"" + FOpaque + "\"";
  if (FOptions.Auth == TCamSimAuth::Digest) return d;
  const std::string b = "WWW-Authenticate: Basic realm=\"" + FOptions.Realm + "\"";
  if (FOptions.Auth == TCamSimAuth::Basic) return b;
  // Two header lines in one string; SendHead adds the line end after the second.
  return b + "\r\n" + d;  // both offered, Basic listed first
}

// Counts the outcome when authorization is on. A request without credentials, such as a client's
// first try, also counts as a failure.
bool TCamSimServer::Authorized(const TCamSimRequest& req) {
  if (FOptions.Auth == TCamSimAuth::None) return true;
  const std::string auth = req.Field("Authorization");
  const bool basicOk = FOptions.Auth == TCamSimAuth::Basic || FOptions.Auth == TCamSimAuth::Both;
  const bool digestOk = FOptions.Auth == TCamSimAuth::Digest || FOptions.Auth == TCamSimAuth::Both;
  if (basicOk && auth.starts_with("Basic ")) {
    // The credentials token alone, as RFC 7617 has it.
    if (auth.substr(6) == EncodeBase64(FOptions.User + ":" + FOptions.Password)) {
      ++FAuthBasic;
      return true;
    }
  } else if (digestOk && auth.starts_with("Digest ")) {
    auto p = ParseAuthParams(auth.substr(7));
    // RFC 2617: an answer to a challenge without qop carries no qop, cnonce or nc.
    const bool bare = !p.contains("qop") && !p.contains("cnonce") && !p.contains("nc");
    // The uri must equal the request target exactly, query included. Lookups with [] add missing
    // names to the map, which is why bare is worked out beforehand.
    bool ok = p["username"].Value == FOptions.User && p["realm"].Value == FOptions.Realm &&
              p["uri"].Value == req.Target && p["opaque"].Value == FOpaque;
    {
      std::lock_guard lock(FAuthLock);
      ok = ok && FNonces.count(p["nonce"].Value) > 0;
    }
    const std::string ha1 = MD5Hex(FOptions.User + ":" + FOptions.Realm + ":" + FOptions.Password);
    const std::string qop = p["qop"].Value;
    std::string ha2 = MD5Hex(req.Method + ":" + p["uri"].Value);
    std::string expect;
    if (FOptions.Qop == "none") {
      // Without an offered qop the older formula applies, with neither nc nor cnonce in the hash.
      ok = ok && bare;
      expect = MD5Hex(ha1 + ":" + p["nonce"].Value + ":" + ha2);
    } else {
      auto offered = SplitTokenList(FOptions.Qop);
      // qop is a bare token in the answer.
      ok = ok && !p["qop"].Quoted && std::find(offered.begin(), offered.end(), qop) != offered.end();
      // auth-int also hashes the request body, which is taken as empty here.
      if (qop == "auth-int") ha2 = MD5Hex(req.Method + ":" + p["uri"].Value + ":" + MD5Hex(""));
      expect = MD5Hex(ha1 + ":" + p["nonce"].Value + ":" + p["nc"].Value + ":" + p["cnonce"].Value + ":" +
                      qop + ":" + ha2);
    }
    if (ok && p["response"].Value == expect) {
      ++FAuthDigest;
      return true;
    }
  }
  ++FAuthFail;
  return false;
}

// Uses FPort, not the option, so the address is right when the system chose the port. Listen must
// have run.
std::string TCamSimServer::Location(const std::string& path) const {
  if (FOptions.RelativeLocation) return path;
  return "http://" + FOptions.Bind + ":" + std::to_string(FPort) + path;
}

// The counters are read one after another, so the text is not a single snapshot while other
// clients are active.
std::string TCamSimServer::StatsText() {
  uint64_t frame = 0;
  {
    std::lock_guard lock(FFrameLock);
    frame = FFrame.Number;
  }
  return "connections=" + std::to_string(FConnections.load()) + "\nrequests=" + std::to_string(FRequests.load()) +
         "\nstream_clients=" + std::to_string(FStreamClients.load()) + "\nauth_basic=" +
         std::to_string(FAuthBasic.load()) + "\nauth_digest=" + std::to_string(FAuthDigest.load()) +
         "\nauth_fail=" + std::to_string(FAuthFail.load()) +
         "\nauth_headers=" + std::to_string(FAuthHeaders.load()) + "\nbusy=" + std::to_string(FBusyAnswers.load()) +
         "\nframe=" + std::to_string(frame) + "\n";
}

// Sends picture 0, which has the unshifted pattern, with the same time drawn in as in the header
// field. True means only that sending worked; ServeClient decides about keeping the connection.
bool TCamSimServer::ServeSnapshot(int fd, bool head, bool keepAlive) {
  const uint64_t t = RealtimeMs();
  const std::vector<uint8_t> jpeg = Picture(0, t);
  std::vector<std::string> fields = {"Content-Type: image/jpeg", "X-Send-Time-Ms: " + std::to_string(t)};
  if (FOptions.Chunked)
    fields.push_back("Transfer-Encoding: chunked");
  else
    fields.push_back("Content-Length: " + std::to_string(jpeg.size()));
  if (!SendHead(fd, 200, "OK", fields, keepAlive)) return false;
  // HEAD gets the same fields as GET, the length included, without the body.
  if (head) return true;
  if (!FOptions.Chunked) return SendAll(fd, jpeg.data(), jpeg.size());
  // ChunkSize must be above 0 or the loop never advances. With 1000, a picture of 2500 bytes goes
  // out as chunks 3e8, 3e8 and 1f4.
  for (size_t off = 0; off < jpeg.size(); off += static_cast<size_t>(FOptions.ChunkSize)) {
    const size_t n = std::min(jpeg.size() - off, static_cast<size_t>(FOptions.ChunkSize));
    char line[32];
    std::snprintf(line, sizeof(line), "%zx\r\n", n);
    if (!SendAll(fd, line, std::strlen(line)) || !SendAll(fd, jpeg.data() + off, n) || !SendAll(fd, "\r\n", 2))
      return false;
  }
  return SendAll(fd, "0\r\n\r\n", 5);
}

// A chunk-size line that no chunked decoder may accept as the size len.
static std::string BadChunkLine(const std::string& kind, size_t len) {
  char hex[32];
  std::snprintf(hex, sizeof(hex), "%zx", len);
  if (kind == "nothex") return "zz" + std::string(hex) + "\r\n";
  if (kind == "negative") return "-" + std::string(hex) + "\r\n";
  // The largest 64-bit value, which overflows a decoder that adds to it unchecked.
  if (kind == "max") return "ffffffffffffffff\r\n";
  // Forty hex digits in all, far more than 64 bits hold: for 3e8 a 1, 36 zeros, then 3e8.
  if (kind == "long") return std::string(40 - std::strlen(hex), '0').replace(0, 1, "1") + hex + "\r\n";
  // Also reached by an unlisted kind. The size is right, but the line carries an extension of
  // 1048576 letters.
  return std::string(hex) + ";x=" + std::string(1 << 20, 'a') + "\r\n";  // ext
}

// Returns true only when a finite chunked stream came to its proper end; otherwise the connection
// has to close.
bool TCamSimServer::ServeStream(int fd, bool keepAlive) {
  std::vector<std::string> fields = {std::string("Content-Type: multipart/x-mixed-replace; boundary=") + cBoundary,
                                     "Cache-Control: no-cache"};
  if (FOptions.Chunked) fields.push_back("Transfer-Encoding: chunked");
  // Without chunked coding the end of a finite stream is the connection's end.
  const bool keep = keepAlive && FOptions.Chunked && FOptions.Frames > 0;
  if (!SendHead(fd, 200, "OK", fields, keep)) return false;
  if (FOptions.HeadOnly) return false;

  // Body bytes go out as they are made; in chunked mode in chunks of
  // ChunkSize, so chunk boundaries fall inside pictures.
  std::string pendingChunk;
  bool firstChunk = true;
  // Collects bytes and sends them in chunks of ChunkSize; the rest waits unless flush is set. With
  // 2300 bytes and size 1000, two chunks leave and 300 bytes stay, or follow as a short chunk on
  // flush.
  auto emit = [&](const void* data, size_t n, bool flush) -> bool {
    if (!FOptions.Chunked) return SendAll(fd, data, n);
    pendingChunk.append(static_cast<const char*>(data), n);
    const size_t cs = static_cast<size_t>(FOptions.ChunkSize);
    size_t off = 0;
    while (pendingChunk.size() - off >= cs || (flush && off < pendingChunk.size())) {
      const size_t len = std::min(cs, pendingChunk.size() - off);
      char line[32];
      std::snprintf(line, sizeof(line), "%zx\r\n", len);
      std::string size = line;
      if (firstChunk && !FOptions.BadChunk.empty()) size = BadChunkLine(FOptions.BadChunk, len);
      firstChunk = false;
      std::string out = size + pendingChunk.substr(off, len) + "\r\n";
      if (!SendAll(fd, out.data(), out.size())) return false;
      off += len;
    }
    pendingChunk.erase(0, off);
    return true;
  };

  // A count above zero is what makes ProduceFrames work. TLeave takes it back on whichever return
  // is used.
  ++FStreamClients;
  struct TLeave {
    std::atomic<int>& n;
    ~TLeave() { --n; }
  } leave{FStreamClients};
  uint64_t last = 0;
  int sent = 0;
  if (FOptions.FirstDelayMs > 0) SleepMs(FOptions.FirstDelayMs, FStop);
  while (!FStop) {
    if (FOptions.Frames > 0 && sent >= FOptions.Frames) {
      // The closing boundary ends the multipart body; in chunked mode the zero chunk must follow
      // to end the HTTP body too.
      const std::string end = std::string("--") + cBoundary + "--\r\n";
      if (!emit(end.data(), end.size(), true)) return false;
      if (FOptions.Chunked && !SendAll(fd, "0\r\n\r\n", 5)) return false;
      return keep;
    }
    if (FOptions.StallAfter > 0 && sent >= FOptions.StallAfter) {
      // Silence with the connection open, until the client goes away.
      while (!FStop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
          // Bytes the client sends meanwhile are dropped; a result of 0 or less means it has gone.
          char c;
          if (::recv(fd, &c, 1, 0) <= 0) return false;
        }
      }
      return false;
    }
    TFrame f = WaitFrame(last);
    if (FStop || !f.Jpeg) break;
    last = f.Number;
    // A camera that loses the rest of a picture (its Content-Length says what
    // it sends) goes on with the next one.
    const bool cutShort = FOptions.CutShortEvery > 0 && f.Number % static_cast<uint64_t>(FOptions.CutShortEvery) == 0;
    // A 90000-byte picture is cut to 60000, and the part's Content-Length says 60000, so the next
    // boundary is still found. X-Frame-MD5 remains that of the whole picture and shows the damage.
    const size_t bytes = cutShort ? f.Jpeg->size() * 2 / 3 : f.Jpeg->size();
    const std::string part = std::string("--") + cBoundary + "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                             std::to_string(bytes) + "\r\nX-Frame-Number: " + std::to_string(f.Number) +
                             "\r\nX-Send-Time-Ms: " + std::to_string(RealtimeMs()) + "\r\nX-Frame-MD5: " + f.Md5 +
                             "\r\n\r\n";
    // With 3, three pictures go out whole and the fourth ends halfway, although its part header
    // states more.
    if (FOptions.DisconnectAfter > 0 && sent >= FOptions.DisconnectAfter) {
      // Half a picture, then the connection ends.
      emit(part.data(), part.size(), false);
      emit(f.Jpeg->data(), f.Jpeg->size() / 2, true);
      return false;
    }
    // Only the last piece flushes, so in chunked mode the picture leaves completely now and does
    // not wait for the next one to fill a chunk.
    if (!emit(part.data(), part.size(), false) || !emit(f.Jpeg->data(), bytes, false) || !emit("\r\n", 2, true))
      return false;
    ++sent;
  }
  return false;
}

// Owns fd and closes it at the end. The order of checks matters: statistics, busy, unknown path,
// authorization, fixed replies, redirects, then stream or snapshot. In the loop, continue waits
// for another request and break closes.
void TCamSimServer::ServeClient(int fd) {
  std::string pending;
  TCamSimRequest req;
  while (!FStop && ReadRequest(fd, pending, req)) {
    // Numbered across all connections from 1, statistics requests included, so those also use up
    // BusyFirst.
    const int number = ++FRequests;
    if (!req.Field("Authorization").empty()) ++FAuthHeaders;
    struct TInFlight {
      std::atomic<int>& n;
      ~TInFlight() { --n; }
    } inFlight{FInFlight};
    // The logged count includes this request, so a lone one shows 1; TInFlight lowers it on both
    // continue and break.
    LogRequest(req, ++FInFlight);
    bool keepAlive = !FOptions.Http10 && !FOptions.Close && req.Version == "HTTP/1.1" &&
                     LowerCase(req.Field("Connection")) != "close";
    // Without a '?' find gives npos and the whole target is the path.
    const std::string path = req.Target.substr(0, req.Target.find('?'));
    const bool head = req.Method == "HEAD";
    // Answered before the busy and authorization checks, so the counters can be read while other
    // requests are refused.
    if (path == "/stats") {
      const std::string body = StatsText();
      if (!SendHead(fd, 200, "OK", {"Content-Type: text/plain", "Content-Length: " + std::to_string(body.size())},
                    keepAlive) ||
          !SendAll(fd, body.data(), body.size()))
        break;
      if (!keepAlive) break;
      continue;
    }
    if (number <= FOptions.BusyFirst) {
      ++FBusyAnswers;
      const std::string body = "Too many connections\n";
      SendHead(fd, 503, "Service Unavailable",
               {"Content-Type: text/plain", "Content-Length: " + std::to_string(body.size())}, false);
      SendAll(fd, body.data(), body.size());
      break;
    }
    const bool isHop = path.starts_with("/hop");
    const TCamSimReply* reply = nullptr;
    // The last reply with this path wins. As replies are served before redirects and pictures, one
    // can also replace the stream or snapshot path.
    for (const TCamSimReply& r : FOptions.Replies)
      if (r.Path == path) reply = &r;
    const bool known = path == FOptions.StreamPath || path == FOptions.SnapshotPath || isHop || reply;
    if (!known) {
      const std::string body = "404 Not Found\n";
      if (!SendHead(fd, 404, "Not Found", {"Content-Type: text/plain", "Content-Length: " + std::to_string(body.size())},
                    keepAlive) ||
          !SendAll(fd, body.data(), body.size()) || !keepAlive)
        break;
      continue;
    }
    if (!Authorized(req)) {
      const std::string body = "401 Unauthorized\n";
      if (!SendHead(fd, 401, "Unauthorized",
                    {Challenge(), "Content-Type: text/plain", "Content-Length: " + std::to_string(body.size())},
                    keepAlive) ||
          !SendAll(fd, body.data(), body.size()) || !keepAlive)
        break;
      continue;
    }
    if (reply) {
      if (!ServeReply(fd, *reply, keepAlive)) break;
      continue;
    }
    std::string location;
    bool stream = path == FOptions.StreamPath;
    if (path == FOptions.StreamPath && !FOptions.RedirectTo.empty()) {
      location = FOptions.RedirectTo;
    } else if (path == FOptions.StreamPath && FOptions.Redirects > 0) {
      location = Location("/hop1");
    } else if (isHop) {
      // With Redirects 3 the client goes from the stream path to /hop1, /hop2 and /hop3, which
      // serves the stream itself. RedirectBack makes /hop3 point to the start, a loop without end.
      // A bare /hop counts as 0.
      const int k = std::atoi(path.c_str() + 4);
      if (k < FOptions.Redirects)
        location = Location("/hop" + std::to_string(k + 1));
      else if (FOptions.RedirectBack)
        location = Location(FOptions.StreamPath);
      else
        stream = true;
    }
    if (!location.empty()) {
      if (!SendHead(fd, 302, "Found", {"Location: " + location, "Content-Length: 0"}, keepAlive) || !keepAlive) break;
      continue;
    }
    if (stream) {
      // FStreamClients is raised inside ServeStream, so this request is not in it yet: with a
      // limit of 2 and two running streams, the third gets 503.
      if (FOptions.BusyLimit > 0 && FStreamClients.load() >= FOptions.BusyLimit) {
        ++FBusyAnswers;
        const std::string body = "Too many connections\n";
        SendHead(fd, 503, "Service Unavailable",
                 {"Content-Type: text/plain", "Content-Length: " + std::to_string(body.size())}, false);
        SendAll(fd, body.data(), body.size());
        break;
      }
      // ServeStream would send pictures, so HEAD is answered here with the head alone.
      if (head) {
        if (!SendHead(fd, 200, "OK", {std::string("Content-Type: multipart/x-mixed-replace; boundary=") + cBoundary},
                      keepAlive) || !keepAlive)
          break;
        continue;
      }
      if (!ServeStream(fd, keepAlive)) break;
      continue;
    }
    if (!ServeSnapshot(fd, head, keepAlive) || !keepAlive || FOptions.HeadOnly) break;
  }
  {
    // Erased before the close: afterwards the system may reuse the number, and Run could shut down
    // somebody else's descriptor.
    std::lock_guard lock(FClientsLock);
    FClientFds.erase(fd);
  }
  ::close(fd);
}
