// The camera simulator's HTTP server: multipart Motion-JPEG streams, single
// pictures, authentication and the fault modes of the options.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CamSimOptions.h"
#include "CamSimPictures.h"

struct TCamSimRequest {
  std::string Method, Target, Version;
  std::map<std::string, std::string> Fields;  // lower-case names
  std::string Field(const std::string& name) const;
};

class TCamSimServer {
 public:
  explicit TCamSimServer(const TCamSimOptions& options);
  ~TCamSimServer();
  // Binds and listens; returns the port, or 0 on failure.
  uint16_t Listen();
  // Serves until Stop is called (from a signal handler through the flag).
  void Run(const std::atomic<bool>& stop);

 private:
  struct TFrame {
    uint64_t Number = 0;
    uint64_t TimeMs = 0;
    std::shared_ptr<const std::vector<uint8_t>> Jpeg;
    std::string Md5;
  };

  void ProduceFrames();
  TFrame WaitFrame(uint64_t after);
  void ServeClient(int fd);
  bool ReadRequest(int fd, std::string& pending, TCamSimRequest& req);
  bool Authorized(const TCamSimRequest& req);
  std::string Challenge();
  bool SendHead(int fd, int code, const std::string& reason, const std::vector<std::string>& fields,
                bool keepAlive);
  bool SendAll(int fd, const void* data, size_t n);
  bool ServeStream(int fd, bool keepAlive);
  bool ServeSnapshot(int fd, bool head, bool keepAlive);
  std::string StatsText();
  void LogRequest(const TCamSimRequest& req, int inFlight);
  // Answers a --reply path; false when the connection ends.
  bool ServeReply(int fd, const TCamSimReply& reply, bool keepAlive);
  std::string Location(const std::string& path) const;
  // Picture number n: from FPictures, or a small one stating the huge size.
  std::vector<uint8_t> Picture(uint64_t number, uint64_t timeMs) const;

  TCamSimOptions FOptions;
  TCamSimPictures FPictures;
  std::unique_ptr<TCamSimPictures> FHugePictures;  // with --huge-picture
  int FListen = -1;
  uint16_t FPort = 0;
  std::atomic<bool> FStop{false};

  // The latest picture, guarded by FFrameLock; written by the producer thread.
  std::mutex FFrameLock;
  std::condition_variable FFrameCond;
  TFrame FFrame;

  // Client threads and their sockets, guarded by FClientsLock (accept thread).
  std::mutex FClientsLock;
  std::vector<std::thread> FThreads;
  std::set<int> FClientFds;

  // Nonces handed out in Digest challenges, guarded by FAuthLock.
  std::mutex FAuthLock;
  std::set<std::string> FNonces;
  std::string FOpaque;

  // Counters for /stats, updated by the client threads.
  std::atomic<int> FConnections{0}, FRequests{0}, FStreamClients{0}, FAuthBasic{0},
      FAuthDigest{0}, FAuthFail{0}, FBusyAnswers{0};
  // Requests that carried an Authorization field, whoever they were meant for.
  std::atomic<int> FAuthHeaders{0};
  // Requests being answered now (a stream until its connection ends).
  std::atomic<int> FInFlight{0};
  // The request log file, guarded by FLogLock.
  std::mutex FLogLock;
  FILE* FLog = nullptr;
};
