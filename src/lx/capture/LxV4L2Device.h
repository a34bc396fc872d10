// The Video4Linux2 calls the web camera makes, behind one small interface so a
// fake device can stand in for a real one. The system implementation passes
// each call to the kernel; errors come back as -1 (MAP_FAILED for Mmap) with
// errno set, as the system calls report them.
//
// One device object is used by one thread at a time (the web camera's worker).
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class TLxV4L2Device
{
  public:
    virtual ~TLxV4L2Device() = default;

    // Paths of the device nodes that may be capture devices (/dev/video*), in
    // number order; the caller asks each one what it can do.
    virtual std::vector<std::string> DevicePaths() = 0;
    virtual int Open(const std::string& Path, int Flags) = 0;
    virtual int Close(int Fd) = 0;
    virtual int Ioctl(int Fd, unsigned long Request, void* Arg) = 0;
    virtual void* Mmap(std::size_t Length, int Prot, int Flags, int Fd, off_t Offset) = 0;
    virtual int Munmap(void* Addr, std::size_t Length) = 0;
    // Fds holds the device's descriptor and descriptors of the caller (its wake-up).
    virtual int Poll(pollfd* Fds, nfds_t Count, int TimeoutMs) = 0;
};

// The kernel's devices.
std::unique_ptr<TLxV4L2Device> LxCreateSystemV4L2Device();
