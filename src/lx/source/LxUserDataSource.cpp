/*
 * Feeds the application's own pictures to a camera: SetImage stores a copy behind a shared
 * pointer, and CaptureFrame takes a reference to the newest one under the lock and draws it after
 * releasing the lock.
 */
#include "lx/source/LxUserDataSource.h"

#include "lx/source/LxCamera.h"

TLxUserDataSource::TLxUserDataSource(TLxCamera* ALxCamera)
    : TLxCustomBase(true, {}, ALxCamera), FCamera(ALxCamera)
{
}

TLxUserDataSource::~TLxUserDataSource()
{
    // The capture reads FImage: end the loop before the members go.
    if (!Suspended() && !Ended()) {
        Terminate();
        Event->SetEvent();
        WaitFor(LxInfinite);
    }
}

void TLxUserDataSource::SetImage(const TLxMBitmap& Image)
{
    // Copied before locking, so that the lock covers only the pointer change.
    auto copy = std::make_shared<const TLxMBitmap>(Image);
    std::lock_guard<std::mutex> lock(FImageLock);
    FImage = std::move(copy);
}

void TLxUserDataSource::SetVideoResolution(TLxVideoResolution Value)
{
    TLxCustomBase::SetVideoResolution(Value);
}

void TLxUserDataSource::CaptureFrame()
{
    std::shared_ptr<const TLxMBitmap> img;
    {
        std::lock_guard<std::mutex> lock(FImageLock);
        img = FImage;
    }
    if (!img || img->IsEmpty()) return;
    isStartVideo.store(true);
    FCamera->CamDrawImage(*img);
    FDelivered.fetch_add(1);
}
