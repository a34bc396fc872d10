// The base classes of everything that produces pictures or sound: the lists of
// consumers (views, senders, recorders, audio viewers) registered with a source.
// A source never owns its consumers; it only refers to them.
#pragma once

#include "lx/core/LxComponent.h"
#include "lx/pipeline/LxConsumer.h"

#include <atomic>
#include <stdexcept>
#include <vector>

// Raised when a consumer is unregistered from a list it is not in.
class EAssertionFailed : public std::logic_error
{
  public:
    EAssertionFailed() : std::logic_error("Assertion failure") {}
};

// Picture size code that suits a wanted picture size.
TLxVideoResolution GetOptimalVideoResolution(int Width, int Height);

class TLxMediaSource : public TLxComponent
{
  public:
    explicit TLxMediaSource(TLxComponent* AOwner = nullptr);

    static const TLxClassInfo& StaticClassInfo();
    const TLxClassInfo& ClassInfo() const override { return StaticClassInfo(); }

    // No duplicate check: a recorder registered twice gets every picture twice.
    virtual void RegisterCamRecorder(TLxCamRecorder* AClient);
    // Raises EAssertionFailed when AClient is not registered.
    virtual void UnRegisterCamRecorder(TLxCamRecorder* AClient);
    const TLxCamRecorderList& CamRecorders() const { return FCamRecorders; }

  protected:
    // Main thread; the camera changes it only under its draw stage's display lock.
    TLxCamRecorderList FCamRecorders;
};

class TLxVideoSource : public TLxMediaSource
{
  public:
    explicit TLxVideoSource(TLxComponent* AOwner = nullptr);
    // Views still registered are told (ReleaseCamViews) and let go of the source.
    ~TLxVideoSource() override;

    static const TLxClassInfo& StaticClassInfo();
    const TLxClassInfo& ClassInfo() const override { return StaticClassInfo(); }

    double FramePerSec() const { return FFramePerSec; }
    // Values not above 0.0001 are stored as 0.0001 (a NaN is stored as it is).
    virtual void SetFramePerSec(double Value);
    // The rate rounded half to even, at least 1.
    int FramePerSecInt() const;

    TLxVideoResolution VideoResolution() const { return FVideoResolution; }
    virtual void SetVideoResolution(TLxVideoResolution Value) { FVideoResolution = Value; }

    virtual TLxComponent* GetCameraControl() const { return nullptr; }
    virtual void SetCameraControl(TLxComponent*) {}

    virtual void RegisterCamView(TLxCamViewer* CamView);
    virtual void UnRegisterCamView(TLxCamViewer* CamView);
    virtual void RegisterCamSender(TLxCamSender* CamSender);
    virtual void UnRegisterCamSender(TLxCamSender* CamSender);

    const TLxCamViewList& CamViews() const { return FCamViews; }
    const TLxCamSenderList& CamSenders() const { return FCamSenders; }

    bool Aborting() const { return FAborting.load(); }
    bool IsAbort() const { return FAbort; }

    // Stops whatever the source plays.
    virtual void Abort() = 0;

  protected:
    // Tells every registered view that the source is being destroyed and empties
    // the view list. Main thread. A source whose pipeline walks the list calls it
    // under the lock that guards the list, before its pipeline goes; the base
    // destructor calls it for the views that are left.
    void ReleaseCamViews();

    // Written by Abort on the main thread; read by the views on the draw thread.
    std::atomic<bool> FAborting{false};
    // All fields below: main thread only.
    bool FAbort = false;
    double FFramePerSec = 25.0;
    TLxVideoResolution FVideoResolution = TLxVideoResolution::lxDefault;
    bool FPowerSuspend = false;
    // Walked by the draw thread: changed only under the draw stage's display lock.
    TLxCamViewList FCamViews;
    TLxCamSenderList FCamSenders;
};

class TLxAudioSource : public TLxMediaSource
{
  public:
    explicit TLxAudioSource(TLxComponent* AOwner = nullptr);

    static const TLxClassInfo& StaticClassInfo();
    const TLxClassInfo& ClassInfo() const override { return StaticClassInfo(); }

    bool Active() const { return FActive; }
    virtual void SetActive(bool Value) { FActive = Value; }

    // Volume through the virtual pair; the base has no volume and reads 0.
    int16_t Volume() const;
    void SetVolume(int16_t Value) { SetVolumeValue(Value); }
    virtual void SetVolumeValue(int16_t) {}
    virtual bool GetVolumeValue(int16_t& Value) const
    {
        Value = 0;
        return false;
    }

    virtual void RegisterCamSender(TLxCamSender* CamSender);
    virtual void UnRegisterCamSender(TLxCamSender* CamSender);
    virtual void RegisterAudioViewer(TObject* Viewer);
    virtual void UnRegisterAudioViewer(TObject* Viewer);
    const TLxCamSenderList& CamSenders() const { return FCamSenders; }
    const std::vector<TObject*>& AudioViewers() const { return FAudioViewers; }

  protected:
    bool FActive = false;
    TLxCamSenderList FCamSenders;
    std::vector<TObject*> FAudioViewers;
};

// Deletes the first entry equal to Item; raises EAssertionFailed when there is none.
template <typename T> void LxRemoveRegistered(std::vector<T*>& List, T* Item)
{
    for (auto it = List.begin(); it != List.end(); ++it) {
        if (*it == Item) {
            List.erase(it);
            return;
        }
    }
    throw EAssertionFailed();
}
