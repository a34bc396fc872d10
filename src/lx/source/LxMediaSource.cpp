/*
 * Keeps the lists of consumers attached to picture and sound sources and publishes the sources'
 * settings as named properties. The lists hold plain pointers with no duplicate check, so a
 * consumer has to be unregistered once per registration before it is freed. A dying video source
 * notifies the views it still lists; recorders, senders and audio viewers get no such call here.
 */
#include "lx/source/LxMediaSource.h"

#include <cmath>

TLxVideoResolution GetOptimalVideoResolution(int Width, int Height)
{
    // Both sides must exceed a step's limits, so the shorter side can hold the choice down:
    // 800x200 fails every test up to the 160x120 one and gives lx320_240, while 640x480 gives
    // lx640_480.
    if (Width > 1280 && Height > 720) return TLxVideoResolution::lx1900_1280;
    if (Width > 1024 && Height > 768) return TLxVideoResolution::lx1280_720;
    if (Width > 640 && Height > 480) return TLxVideoResolution::lx1024_768;
    if (Width > 320 && Height > 240) return TLxVideoResolution::lx640_480;
    if (Width < 161 || Height < 121) return TLxVideoResolution::lx160_120;
    return TLxVideoResolution::lx320_240;
}

// ---------------------------------------------------------------------------

TLxMediaSource::TLxMediaSource(TLxComponent* AOwner) : TLxComponent(AOwner) {}

const TLxClassInfo& TLxMediaSource::StaticClassInfo()
{
    static const TLxClassInfo info("TLxMediaSource", &TLxComponent::StaticClassInfo());
    return info;
}

void TLxMediaSource::RegisterCamRecorder(TLxCamRecorder* AClient)
{
    FCamRecorders.push_back(AClient);
}

void TLxMediaSource::UnRegisterCamRecorder(TLxCamRecorder* AClient)
{
    LxRemoveRegistered(FCamRecorders, AClient);
}

// ---------------------------------------------------------------------------

TLxVideoSource::TLxVideoSource(TLxComponent* AOwner) : TLxMediaSource(AOwner) {}

TLxVideoSource::~TLxVideoSource()
{
    // Derived parts are already gone here, so a view that calls back reaches only the base class's
    // methods.
    ReleaseCamViews();
}

void TLxVideoSource::ReleaseCamViews()
{
    // Emptied first: a view that answers by leaving the list finds nothing to undo.
    const TLxCamViewList views = std::move(FCamViews);
    FCamViews.clear();
    // The walk uses the local copy, so changes a view makes to FCamViews cannot disturb it.
    for (TLxCamViewer* v : views)
        v->ViewerSourceDestroyed(this);
}

const TLxClassInfo& TLxVideoSource::StaticClassInfo()
{
    static const TLxClassInfo info = [] {
        TLxClassInfo i("TLxVideoSource", &TLxMediaSource::StaticClassInfo());
        // The last function tells whether the rate differs from the default 25.0; the negated
        // comparison makes a NaN count as different.
        TLxPropertyRegistrar<TLxVideoSource>(i).Float(
            "FramePerSec", &TLxVideoSource::FramePerSec,
            [](TLxVideoSource& s, double v) { s.SetFramePerSec(v); }, 25.0,
            [](const TLxVideoSource& s) { return !(std::fabs(s.FramePerSec() - 25.0) <= 0.00001); });
        return i;
    }();
    return info;
}

void TLxVideoSource::SetFramePerSec(double Value)
{
    if (!std::isnan(Value) && Value <= 0.0001) Value = 0.0001;
    FFramePerSec = Value;
}

int TLxVideoSource::FramePerSecInt() const
{
    const double r = std::nearbyint(FFramePerSec); // default rounding mode: half to even
    // Written as a negation so that a NaN also gives 1; a rate of 12.5 has become 12 by now.
    if (!(r > 1.0)) return 1;
    // Capped before the cast, because converting a double outside the int range is undefined.
    if (r > 1e9) return 1000000000;
    return static_cast<int>(r);
}

void TLxVideoSource::RegisterCamView(TLxCamViewer* CamView)
{
    FCamViews.push_back(CamView);
}

void TLxVideoSource::UnRegisterCamView(TLxCamViewer* CamView)
{
    // Removes one entry, so a view registered twice stays listed until a second call.
    LxRemoveRegistered(FCamViews, CamView);
}

void TLxVideoSource::RegisterCamSender(TLxCamSender* CamSender)
{
    FCamSenders.push_back(CamSender);
}

void TLxVideoSource::UnRegisterCamSender(TLxCamSender* CamSender)
{
    LxRemoveRegistered(FCamSenders, CamSender);
}

// ---------------------------------------------------------------------------

TLxAudioSource::TLxAudioSource(TLxComponent* AOwner) : TLxMediaSource(AOwner) {}

const TLxClassInfo& TLxAudioSource::StaticClassInfo()
{
    static const TLxClassInfo info = [] {
        TLxClassInfo i("TLxAudioSource", &TLxMediaSource::StaticClassInfo());
        // Both setters end in virtual methods, so a derived source's overrides also serve these
        // properties.
        TLxPropertyRegistrar<TLxAudioSource>(i)
            .Boolean(
                "Active", &TLxAudioSource::Active, [](TLxAudioSource& s, bool v) { s.SetActive(v); }, false)
            .Integer(
                "Volume", &TLxAudioSource::Volume, [](TLxAudioSource& s, int16_t v) { s.SetVolume(v); }, 0);
        return i;
    }();
    return info;
}

int16_t TLxAudioSource::Volume() const
{
    int16_t v = 0;
    // When the source reports no volume, whatever it wrote to v is ignored.
    if (!GetVolumeValue(v)) return 0;
    return v;
}

void TLxAudioSource::RegisterCamSender(TLxCamSender* CamSender)
{
    FCamSenders.push_back(CamSender);
}

void TLxAudioSource::UnRegisterCamSender(TLxCamSender* CamSender)
{
    LxRemoveRegistered(FCamSenders, CamSender);
}

void TLxAudioSource::RegisterAudioViewer(TObject* Viewer)
{
    FAudioViewers.push_back(Viewer);
}

void TLxAudioSource::UnRegisterAudioViewer(TObject* Viewer)
{
    LxRemoveRegistered(FAudioViewers, Viewer);
}
