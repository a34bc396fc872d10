// An Xvfb for one test or suite, on a display number that Xvfb picks itself
// (-displayfd), so that tests running side by side never meet on one number.
// Started from the test's main thread (TLxServerProcess), stopped with the object.
//
//   lxtest::TLxXvfb x("320x240x24", {"-extension", "MIT-SHM"});
//   ASSERT_FALSE(x.Name().empty()) << "Xvfb did not start";
//   setenv("DISPLAY", x.Name().c_str(), 1);
#pragma once

#include "support/LxTestServers.h"

#include <string>
#include <vector>

namespace lxtest {

class TLxXvfb
{
  public:
    // Screen: "WxHxDEPTH" of screen 0; Extra: more of Xvfb's arguments.
    explicit TLxXvfb(const std::string& Screen = "1024x768x24", const std::vector<std::string>& Extra = {});
    TLxXvfb(const TLxXvfb&) = delete;
    TLxXvfb& operator=(const TLxXvfb&) = delete;

    // ":N" once the server accepts connections; empty when it did not start.
    const std::string& Name() const { return FName; }
    pid_t Pid() const { return FProcess.Pid(); }
    // Ends the server at once, as a crash or a lost connection would.
    void Stop() { FProcess.Stop(); }

  private:
    TLxTempDir FDir;
    TLxServerProcess FProcess;
    std::string FName;
};

} // namespace lxtest
