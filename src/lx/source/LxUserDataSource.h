// The user-fed local source (device type lxdtUserData): the application hands
// it pictures with SetImage from any thread; while playing it delivers the
// newest one to the camera every 1000 / FramePerSec ms.
#pragma once

#include "lx/source/LxCustomBase.h"

#include <memory>
#include <mutex>

class TLxCamera;

class TLxUserDataSource : public TLxCustomBase
{
  public:
    explicit TLxUserDataSource(TLxCamera* ALxCamera);
    ~TLxUserDataSource() override;

    // Any thread: the picture delivered from now on (copied).
    void SetImage(const TLxMBitmap& Image);
    // Pictures delivered so far.
    uint64_t Delivered() const { return FDelivered.load(); }

    void CaptureFrame() override;
    void SetVideoResolution(TLxVideoResolution Value) override;

  private:
    TLxCamera* const FCamera;
    std::mutex FImageLock; // guards FImage
    std::shared_ptr<const TLxMBitmap> FImage;
    std::atomic<uint64_t> FDelivered{0};
};
