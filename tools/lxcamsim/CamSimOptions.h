// Command-line settings of the camera simulator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class TCamSimAuth { None, Basic, Digest, Both };

// A path that answers with a fixed status and text (commands, parameter pages),
// or drops the connection without an answer.
struct TCamSimReply {
  std::string Path;
  int Status = 200;
  bool Drop = false;
  std::string Text;
};

struct TCamSimOptions {
  std::string Bind = "127.0.0.1";
  uint16_t Port = 8080;  // 0: any free port (printed on start)
  int Width = 640;
  int Height = 480;
  int Fps = 25;
  int IntervalMs = 0;  // picture period; overrides Fps (cameras slower than 1 picture/s)
  int Quality = 80;
  std::string StreamPath = "/mjpg/video.mjpg";
  std::string SnapshotPath = "/snapshot.jpg";

  TCamSimAuth Auth = TCamSimAuth::None;
  std::string User;
  std::string Password;
  std::string Realm = "lxcamsim";
  std::string Qop = "auth";  // Digest qop offer: auth, auth-int, "auth,auth-int" or none

  int Redirects = 0;          // hops before the stream
  bool RedirectBack = false;  // the last hop points back to the stream path
  bool RelativeLocation = false;
  std::string RedirectTo;     // every stream request goes there

  int BusyLimit = 0;   // more stream clients than this get 503
  int BusyFirst = 0;   // the first N requests get 503
  bool Http10 = false;
  bool Close = false;
  bool Chunked = false;
  int ChunkSize = 1000;
  int DelayMs = 0;         // before the answer head
  int FirstDelayMs = 0;    // after the stream's head, before its first picture
  std::string BadChunk;    // first chunk-size line of a stream: nothex, negative, max, long, ext
  bool SplitHead = false;  // head written in two pieces
  int StallAfter = 0;      // frames, then silence with the connection open
  int DisconnectAfter = 0; // frames, then half a picture and close
  int CutShortEvery = 0;   // every Nth picture loses its last third, end marker included
  bool HeadOnly = false;   // the head, then close
  int Frames = 0;          // frames per stream, then a proper end (0: endless)
  int HugeWidth = 0;       // with HugeHeight: the size a small picture's frame header states
  int HugeHeight = 0;
  int HugeEvery = 1;       // every Nth picture is such a picture
  bool Quiet = false;
  std::vector<TCamSimReply> Replies;
  std::string RequestLog;  // one line per request: ms, requests in flight, method, target
};
