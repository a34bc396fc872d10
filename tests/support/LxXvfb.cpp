#include "support/LxXvfb.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace lxtest {

TLxXvfb::TLxXvfb(const std::string& Screen, const std::vector<std::string>& Extra)
{
    // Xvfb writes the number to stdout, on a line of its own, once it listens;
    // its warnings share the file.
    const std::string out = FDir.File("xvfb.out");
    std::vector<std::string> argv{"Xvfb", "-displayfd", "1", "-screen", "0", Screen, "-nolisten", "tcp"};
    argv.insert(argv.end(), Extra.begin(), Extra.end());
    if (!FProcess.Start(argv, out)) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline && FProcess.Running()) {
        std::ifstream in(out);
        std::string line;
        while (std::getline(in, line)) {
            if (in.eof()) break; // a line still being written
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
                FName = ":" + line;
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FProcess.Stop();
}

} // namespace lxtest
