// The feedtoggle program as users run it, for the tests of its command line.
#pragma once

#include "support/LxTestServers.h"

#include "lx/core/LxType.h"
#include "lx/platform/LxMainThread.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

extern char** environ;

namespace lxtest {

struct TFeedToggleRun
{
    int Exit = -1; // -1: did not start or did not exit
    std::string Out;
    std::string Err;
    double Seconds = 0;
};

// Runs feedtoggle with args (no shell: any byte may stand in an argument) to its end.
inline TFeedToggleRun RunFeedToggle(const std::vector<std::string>& args)
{
    TLxTempDir dir;
    const std::string out = dir.File("out");
    const std::string err = dir.File("err");
    std::vector<std::string> all = {FEEDTOGGLE_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    TFeedToggleRun r;
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return r;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream o(out), e(err);
    r.Out.assign(std::istreambuf_iterator<char>(o), {});
    r.Err.assign(std::istreambuf_iterator<char>(e), {});
    return r;
}

// Serves Qt's events and the queued main-thread calls until done() or timeoutMs.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    const uint32_t start = GetTick();
    while (!done()) {
        if (GetTick() - start > static_cast<uint32_t>(timeoutMs)) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        CheckSynchronize(5);
    }
    return true;
}

// The integer value of "key" in a JSON line; -999 when absent.
inline long JsonNumber(const std::string& json, const std::string& key)
{
    std::smatch m;
    if (!std::regex_search(json, m, std::regex("\"" + key + "\":(-?[0-9]+)"))) return -999;
    return std::stol(m[1]);
}

} // namespace lxtest
