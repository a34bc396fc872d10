/*
 * Passes the web camera's device calls to the kernel and adds two things of its own: a list of
 * video nodes in number order and the repetition of an interrupted ioctl. It keeps no state, so
 * descriptors and mappings belong to the caller, who must close and unmap them.
 */
#include "lx/capture/LxV4L2Device.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

class TLxSystemV4L2Device final : public TLxV4L2Device
{
  public:
    std::vector<std::string> DevicePaths() override
    {
        std::vector<std::pair<long, std::string>> found;
        DIR* dir = opendir("/dev");
        if (!dir) return {};
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            // A bare "video" has no number and is skipped here; "video0" passes, and a name such
            // as "video-x" falls to the digit test below.
            if (name.size() <= 5 || name.compare(0, 5, "video") != 0) continue;
            if (!std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            // The number is the first sort key, so video2 comes before video10; sorting the names
            // as text would reverse them.
            found.emplace_back(std::strtol(name.c_str() + 5, nullptr, 10), "/dev/" + name);
        }
        closedir(dir);
        std::sort(found.begin(), found.end());
        std::vector<std::string> paths;
        for (auto& f : found)
            paths.push_back(std::move(f.second));
        return paths;
    }

    int Open(const std::string& Path, int Flags) override { return ::open(Path.c_str(), Flags); }
    int Close(int Fd) override { return ::close(Fd); }

    int Ioctl(int Fd, unsigned long Request, void* Arg) override
    {
        // A signal may interrupt a driver call; it is repeated, as the kernel expects.
        int r;
        do {
            r = ::ioctl(Fd, Request, Arg);
        } while (r == -1 && errno == EINTR);
        return r;
    }

    void* Mmap(std::size_t Length, int Prot, int Flags, int Fd, off_t Offset) override
    {
        return ::mmap(nullptr, Length, Prot, Flags, Fd, Offset);
    }
    int Munmap(void* Addr, std::size_t Length) override { return ::munmap(Addr, Length); }
    int Poll(pollfd* Fds, nfds_t Count, int TimeoutMs) override { return ::poll(Fds, Count, TimeoutMs); }
};

} // namespace

std::unique_ptr<TLxV4L2Device> LxCreateSystemV4L2Device()
{
    return std::make_unique<TLxSystemV4L2Device>();
}
