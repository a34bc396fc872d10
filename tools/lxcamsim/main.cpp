// lxcamsim: a Motion-JPEG network camera simulator for tests and demos.

#include <sys/prctl.h>
#include <unistd.h>
#include <getopt.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CamSimOptions.h"
#include "CamSimServer.h"

namespace {

// Set by the signal handler and handed to the server's Run as its stop flag. It is atomic because
// the handler can interrupt the program at any point and the server has several threads. Nothing
// here sets it back to false, so a stop request that arrives before Run starts is still there when
// Run gets the flag.
std::atomic<bool> GStop{false};

// Runs in signal context, where only a few operations are allowed, so it does no more than store
// to the flag. Printing, locking or freeing memory here could deadlock or corrupt state; cleanup
// belongs after Run returns.
void OnSignal(int) { GStop = true; }

// Takes the output file so that requested help goes to stdout and help after a wrong option goes
// to stderr. The defaults and ranges in the text are plain literals: a change to an option's
// default, or to a limit checked in main, has to be repeated here by hand.
void Usage(FILE* out) {
  std::fputs(
      "Usage: lxcamsim [OPTION]...\n"
      "Serves a multipart Motion-JPEG stream over HTTP, like a network camera.\n"
      "\n"
      "Every picture shows its frame number and the time it was made; each part\n"
      "of the stream carries the headers X-Frame-Number, X-Send-Time-Ms (the time\n"
      "the part was sent, milliseconds since 1970 on CLOCK_REALTIME) and\n"
      "X-Frame-MD5 (MD5 of the picture bytes).\n"
      "\n"
      "Paths: the stream (default /mjpg/video.mjpg), a single picture\n"
      "(/snapshot.jpg), counters (/stats); anything else is 404.\n"
      "\n"
      "Server:\n"
      "  -b, --bind=ADDR          IPv4 or IPv6 address to listen on (default 127.0.0.1)\n"
      "  -p, --port=PORT          port (default 8080; 0 picks a free one)\n"
      "      --stream-path=PATH   path of the stream (default /mjpg/video.mjpg)\n"
      "Pictures:\n"
      "  -s, --size=WxH           picture size (default 640x480)\n"
      "  -r, --fps=N              pictures per second (default 25)\n"
      "      --interval=MS        one picture every MS ms (overrides --fps)\n"
      "  -q, --quality=N          JPEG quality 1-100 (default 80)\n"
      "      --huge-picture=WxH   send ~1 KB pictures whose frame header states WxH\n"
      "                           (up to 65535x65535)\n"
      "      --huge-every=N       with --huge-picture: only every Nth picture (default 1)\n"
      "Authentication (--user and --password are required with it):\n"
      "  -a, --auth=MODE          none, basic, digest, or both (offers Basic and Digest)\n"
      "  -u, --user=NAME          user name\n"
      "  -w, --password=TEXT      password\n"
      "      --realm=TEXT         realm (default lxcamsim)\n"
      "      --qop=LIST           Digest qop offer: auth, auth-int, auth,auth-int or none\n"
      "                           (default auth)\n"
      "Redirects:\n"
      "      --redirects=N        N redirects (/hop1 ... /hopN) before the stream\n"
      "      --redirect-back      the last hop points back to the stream path\n"
      "      --redirect-to=URL    the stream path redirects to URL\n"
      "      --relative-location  Location fields without scheme and host\n"
      "Faults:\n"
      "      --busy-limit=N       503 \"Too many connections\" beyond N stream clients\n"
      "      --busy-first=N       503 \"Too many connections\" for the first N requests\n"
      "      --http10             answer with HTTP/1.0 and close after each answer\n"
      "      --close              send Connection: close and close after each answer\n"
      "      --chunked            chunked transfer coding, chunks cut inside pictures\n"
      "      --chunk-size=N       bytes per chunk (default 1000)\n"
      "      --delay=MS           wait MS before each answer head\n"
      "      --first-delay=MS     after the stream's head, wait MS before the first picture\n"
      "      --bad-chunk=KIND     chunked stream whose first chunk-size line is broken:\n"
      "                           nothex, negative, max (2^64-1), long (40 hex digits) or\n"
      "                           ext (a 1 MB chunk extension)\n"
      "      --split-head         send the status line and the rest of the head apart\n"
      "      --stall-after=N      after N pictures stay silent, connection open\n"
      "      --disconnect-after=N after N pictures send half a picture and close\n"
      "      --cut-short=N        every Nth picture (by number) lacks its last third,\n"
      "                           end marker included; the stream goes on\n"
      "      --head-only          send the stream's head, then close\n"
      "      --frames=N           end each stream properly after N pictures\n"
      "Command pages:\n"
      "      --reply=PATH=STATUS[:TEXT]  PATH answers STATUS with TEXT as its body\n"
      "                           (STATUS drop: the connection closes unanswered);\n"
      "                           repeatable; authentication applies\n"
      "      --request-log=FILE   append one line per request: milliseconds, requests\n"
      "                           being answered at that moment, method and target\n"
      "Other:\n"
      "      --quiet              print only the serving line and errors\n"
      "      --exit-with-parent   end when the process that started it ends\n"
      "  -h, --help               show this help and exit\n"
      "\n"
      "On start it prints the stream address, e.g.\n"
      "  lxcamsim: serving http://127.0.0.1:8080/mjpg/video.mjpg\n"
      "and runs until SIGINT or SIGTERM.\n",
      out);
}

// Accepts a decimal number only if the whole text is consumed and the value lies in lo to hi, both
// included. With 1 to 240, "25" gives 25, while "25x" fails because end stops at the x, and "0"
// and "241" fail on the range. Empty text is tested separately, since strtol would leave end on
// the terminator and return 0. Numbers too large for long come back clamped to its limits and so
// fail the range test. On failure out keeps its old value.
bool ParseNumber(const char* text, int lo, int hi, int& out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!text[0] || *end || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

// Works in a fixed order: parse all options, check those that depend on each other, install the
// signal handlers, then build the server, listen and run. The exit status is 2 for a wrong command
// line, 1 when listening fails or the parent is already gone, and 0 after help or a normal stop.
int main(int argc, char** argv) {
  TCamSimOptions o;
  // Codes for options that have only a long form. They start at 1000 to stay clear of the
  // character codes that getopt_long returns for the short options, as both kinds meet in one
  // switch.
  enum {
    kStreamPath = 1000, kRealm, kQop, kRedirects, kRedirectBack, kRedirectTo, kRelative, kBusyLimit,
    kBusyFirst, kHttp10, kClose, kChunked, kChunkSize, kDelay, kSplitHead, kStallAfter, kDisconnectAfter, kCutShort,
    kHeadOnly, kFrames, kQuiet, kExitWithParent, kInterval, kFirstDelay, kBadChunk,
    kHugePicture, kHugeEvery, kReply, kRequestLog
  };
  // Each null flag pointer makes getopt_long return the last column, which is either a short
  // option's letter or one of the codes above. The entry of zeros must stay last, because it marks
  // the end of the table. A new option needs an entry here, a case in the switch and a line in
  // Usage.
  static const option longOptions[] = {
      {"bind", required_argument, nullptr, 'b'},
      {"port", required_argument, nullptr, 'p'},
      {"stream-path", required_argument, nullptr, kStreamPath},
      {"size", required_argument, nullptr, 's'},
      {"fps", required_argument, nullptr, 'r'},
      {"quality", required_argument, nullptr, 'q'},
      {"interval", required_argument, nullptr, kInterval},
      {"first-delay", required_argument, nullptr, kFirstDelay},
      {"bad-chunk", required_argument, nullptr, kBadChunk},
      {"huge-picture", required_argument, nullptr, kHugePicture},
      {"huge-every", required_argument, nullptr, kHugeEvery},
      {"auth", required_argument, nullptr, 'a'},
      {"user", required_argument, nullptr, 'u'},
      {"password", required_argument, nullptr, 'w'},
      {"realm", required_argument, nullptr, kRealm},
      {"qop", required_argument, nullptr, kQop},
      {"redirects", required_argument, nullptr, kRedirects},
      {"redirect-back", no_argument, nullptr, kRedirectBack},
      {"redirect-to", required_argument, nullptr, kRedirectTo},
      {"relative-location", no_argument, nullptr, kRelative},
      {"busy-limit", required_argument, nullptr, kBusyLimit},
      {"busy-first", required_argument, nullptr, kBusyFirst},
      {"http10", no_argument, nullptr, kHttp10},
      {"close", no_argument, nullptr, kClose},
      {"chunked", no_argument, nullptr, kChunked},
      {"chunk-size", required_argument, nullptr, kChunkSize},
      {"delay", required_argument, nullptr, kDelay},
      {"split-head", no_argument, nullptr, kSplitHead},
      {"stall-after", required_argument, nullptr, kStallAfter},
      {"disconnect-after", required_argument, nullptr, kDisconnectAfter},
      {"cut-short", required_argument, nullptr, kCutShort},
      {"head-only", no_argument, nullptr, kHeadOnly},
      {"frames", required_argument, nullptr, kFrames},
      {"quiet", no_argument, nullptr, kQuiet},
      {"exit-with-parent", no_argument, nullptr, kExitWithParent},
      {"reply", required_argument, nullptr, kReply},
      {"request-log", required_argument, nullptr, kRequestLog},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  // Returns the exit status as well as printing the message, so a case can report and leave main
  // in one statement.
  auto bad = [](const char* what, const char* value) {
    std::fprintf(stderr, "lxcamsim: invalid %s '%s'\nTry 'lxcamsim --help'.\n", what, value);
    return 2;
  };
  int c, v = 0;
  // A colon after a letter means that the option takes an argument; h has none. This string must
  // agree with the short letters in the table. For scalar options given twice the last one wins,
  // while each --reply adds an entry.
  while ((c = getopt_long(argc, argv, "b:p:s:r:q:a:u:w:h", longOptions, nullptr)) != -1) {
    switch (c) {
      case 'b': o.Bind = optarg; break;
      // Parsed into an int first, because the port field is only 16 bits wide; the upper bound of
      // 65535 makes the cast lossless. Zero is let through as the request for a free port.
      case 'p':
        if (!ParseNumber(optarg, 0, 65535, v)) return bad("port", optarg);
        o.Port = static_cast<uint16_t>(v);
        break;
      // The leading slash is required because the path is appended directly to host and port in
      // the printed address. Empty text fails the same test.
      case kStreamPath:
        if (optarg[0] != '/') return bad("stream path", optarg);
        o.StreamPath = optarg;
        break;
      // sscanf writes straight into the options, so a bad value may already be stored when the
      // check fails. That does no harm, as main then returns without using them.
      case 's':
        if (std::sscanf(optarg, "%dx%d", &o.Width, &o.Height) != 2 || o.Width < 16 || o.Height < 16 ||
            o.Width > 7680 || o.Height > 4320)
          return bad("size", optarg);
        break;
      case 'r':
        if (!ParseNumber(optarg, 1, 240, o.Fps)) return bad("rate", optarg);
        break;
      case 'q':
        if (!ParseNumber(optarg, 1, 100, o.Quality)) return bad("quality", optarg);
        break;
      case kInterval:
        if (!ParseNumber(optarg, 1, 600000, o.IntervalMs)) return bad("interval", optarg);
        break;
      // 65535 is the largest width or height that the 16-bit fields of a JPEG frame header can
      // state.
      case kHugePicture:
        if (std::sscanf(optarg, "%dx%d", &o.HugeWidth, &o.HugeHeight) != 2 || o.HugeWidth < 1 ||
            o.HugeHeight < 1 || o.HugeWidth > 65535 || o.HugeHeight > 65535)
          return bad("picture size", optarg);
        break;
      case kHugeEvery:
        if (!ParseNumber(optarg, 1, 1 << 30, o.HugeEvery)) return bad("picture count", optarg);
        break;
      case kFirstDelay:
        if (!ParseNumber(optarg, 0, 600000, o.FirstDelayMs)) return bad("delay", optarg);
        break;
      // strcmp gives nonzero for a difference, so the condition holds only when none of the five
      // names match. A valid kind also turns chunked coding on, since the fault sits in a
      // chunk-size line; --chunked need not be given as well.
      case kBadChunk:
        if (std::strcmp(optarg, "nothex") && std::strcmp(optarg, "negative") && std::strcmp(optarg, "max") &&
            std::strcmp(optarg, "long") && std::strcmp(optarg, "ext"))
          return bad("chunk fault", optarg);
        o.BadChunk = optarg;
        o.Chunked = true;
        break;
      case 'a':
        if (!std::strcmp(optarg, "none")) o.Auth = TCamSimAuth::None;
        else if (!std::strcmp(optarg, "basic")) o.Auth = TCamSimAuth::Basic;
        else if (!std::strcmp(optarg, "digest")) o.Auth = TCamSimAuth::Digest;
        else if (!std::strcmp(optarg, "both")) o.Auth = TCamSimAuth::Both;
        else return bad("authentication mode", optarg);
        break;
      case 'u': o.User = optarg; break;
      case 'w': o.Password = optarg; break;
      case kRealm: o.Realm = optarg; break;
      // The list is compared as one string, so "auth,auth-int" is accepted but "auth-int,auth" or
      // a list with spaces is not.
      case kQop:
        if (std::strcmp(optarg, "auth") && std::strcmp(optarg, "auth-int") && std::strcmp(optarg, "auth,auth-int") &&
            std::strcmp(optarg, "none"))
          return bad("qop", optarg);
        o.Qop = optarg;
        break;
      case kRedirects:
        if (!ParseNumber(optarg, 0, 100, o.Redirects)) return bad("redirect count", optarg);
        break;
      case kRedirectBack: o.RedirectBack = true; break;
      case kRedirectTo: o.RedirectTo = optarg; break;
      case kRelative: o.RelativeLocation = true; break;
      case kBusyLimit:
        if (!ParseNumber(optarg, 0, 100000, o.BusyLimit)) return bad("busy limit", optarg);
        break;
      case kBusyFirst:
        if (!ParseNumber(optarg, 0, 100000, o.BusyFirst)) return bad("busy count", optarg);
        break;
      case kHttp10: o.Http10 = true; break;
      case kClose: o.Close = true; break;
      case kChunked: o.Chunked = true; break;
      // At least 1, because in chunked coding a chunk of size zero marks the end of the body. The
      // upper bound is 16777216 bytes.
      case kChunkSize:
        if (!ParseNumber(optarg, 1, 1 << 24, o.ChunkSize)) return bad("chunk size", optarg);
        break;
      case kDelay:
        if (!ParseNumber(optarg, 0, 600000, o.DelayMs)) return bad("delay", optarg);
        break;
      case kSplitHead: o.SplitHead = true; break;
      case kStallAfter:
        if (!ParseNumber(optarg, 0, 1 << 30, o.StallAfter)) return bad("frame count", optarg);
        break;
      case kDisconnectAfter:
        if (!ParseNumber(optarg, 0, 1 << 30, o.DisconnectAfter)) return bad("frame count", optarg);
        break;
      case kCutShort:
        if (!ParseNumber(optarg, 0, 1 << 30, o.CutShortEvery)) return bad("frame count", optarg);
        break;
      case kHeadOnly: o.HeadOnly = true; break;
      case kFrames:
        if (!ParseNumber(optarg, 0, 1 << 30, o.Frames)) return bad("frame count", optarg);
        break;
      case kQuiet: o.Quiet = true; break;
      case kReply: {
        const std::string text = optarg;
        // The first equals sign ends the path, so a path cannot contain one itself: "/a?b=c=200"
        // yields the status "c=200" and is refused.
        const size_t eq = text.find('=');
        if (text.empty() || text[0] != '/' || eq == std::string::npos) return bad("reply", optarg);
        TCamSimReply r;
        r.Path = text.substr(0, eq);
        // The search starts behind the equals sign, so a colon in the path is not taken for the
        // separator. For "/cgi/move=200:OK: done", eq is 9 and colon is 13, which gives the status
        // "200" and the text "OK: done"; later colons stay in the text. Without a colon the status
        // runs to the end and the text keeps its default.
        const size_t colon = text.find(':', eq + 1);
        const std::string status = text.substr(eq + 1, colon == std::string::npos ? std::string::npos : colon - eq - 1);
        if (colon != std::string::npos) r.Text = text.substr(colon + 1);
        // The word drop replaces the number, and Status then keeps its default. Otherwise the
        // status must be a number from 100 to 599.
        if (status == "drop")
          r.Drop = true;
        else if (!ParseNumber(status.c_str(), 100, 599, r.Status))
          return bad("reply", optarg);
        o.Replies.push_back(r);
        break;
      }
      case kRequestLog: o.RequestLog = optarg; break;
      case kExitWithParent:
        // A test that crashes must not leave a server behind that holds its
        // output open.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal comes only for a parent that ends after the prctl call. If the parent
        // ended earlier and this process was handed over to process 1, no signal would follow, so
        // it leaves at once.
        if (getppid() == 1) return 1;
        break;
      case 'h': Usage(stdout); return 0;
      // Reached for an unknown option or a missing argument, after getopt_long has printed its own
      // message to stderr.
      default: Usage(stderr); return 2;
    }
  }
  // getopt_long moves plain arguments behind the options, so after the loop optind points at the
  // first of them. The program takes none.
  if (optind < argc) return bad("argument", argv[optind]);
  // Checked after the loop so that --auth, --user and --password may come in any order.
  if (o.Auth != TCamSimAuth::None && (o.User.empty() || o.Password.empty())) {
    std::fputs("lxcamsim: --auth needs --user and --password\n", stderr);
    return 2;
  }

  // The zeroed structure leaves SA_RESTART off, so a blocking call such as accept that is
  // interrupted by the signal fails with EINTR instead of being restarted.
  struct sigaction sa{};
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Without this, a write to a socket whose client has gone would end the whole process. Ignored,
  // it makes the write fail with EPIPE, which concerns that connection only.
  signal(SIGPIPE, SIG_IGN);

  TCamSimServer server(o);
  const uint16_t port = server.Listen();
  if (port == 0) {
    // Names the requested port, since the returned one is 0 here. The reason is read from errno,
    // so no call that could change errno belongs between Listen and this message.
    std::fprintf(stderr, "lxcamsim: cannot listen on %s:%u: %s\n", o.Bind.c_str(), o.Port, std::strerror(errno));
    return 1;
  }
  // Printed also with --quiet: the tests read the port from it.
  const bool bareV6 = o.Bind.find(':') != std::string::npos && o.Bind.front() != '[';
  // An IPv6 address needs brackets in a URL to keep its colons apart from the one before the port:
  // "::1" becomes "[::1]", while an address already in brackets stays as it is.
  const std::string host = bareV6 ? "[" + o.Bind + "]" : o.Bind;
  // Prints the port that Listen returned, not the requested one, which may have been 0.
  std::printf("lxcamsim: serving http://%s:%u%s\n", host.c_str(), port, o.StreamPath.c_str());
  // Stdout into a pipe is buffered in full, and Run does not return until the stop. Without the
  // flush, a test waiting for the address would not see it.
  std::fflush(stdout);
  server.Run(GStop);
  return 0;
}
