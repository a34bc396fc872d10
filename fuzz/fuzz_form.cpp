// libFuzzer target: the form description reader, on a window with an existing
// camera; the form may create more cameras and name any property.
// Invariants: only ELxFormError escapes, naming a line of the text; a refused
// form changes nothing (the written form is the same before and after); an
// accepted form written out and read into a fresh window gives the same form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "lx/core/LxComponent.h"
#include "lx/core/LxFormReader.h"
#include "lx/core/LxFormWriter.h"

namespace {

// A property of every kind; Level refuses negative values as a setter may.
class TFuzzCamera : public TLxComponent
{
  public:
    using TLxComponent::TLxComponent;

    double FramePerSec = 25.0;
    TLxVideoFormat VideoFormat = TLxVideoFormat::lxvfMJPEG;
    TLxCameraCaptionParts CaptionParts = TLxCameraCaptionParts::All();
    std::string URL;
    bool Active = false;
    uint16_t Port = 80;
    int64_t Level = 0;

    static const TLxClassInfo& StaticClassInfo()
    {
        using C = TFuzzCamera;
        static const TLxClassInfo info = [] {
            TLxClassInfo ci("TFuzzCamera", &TLxComponent::StaticClassInfo(),
                            [](TLxComponent* owner) { return new TFuzzCamera(owner); });
            TLxPropertyRegistrar<C>(ci)
                .Float(
                    "FramePerSec", [](const C& c) { return c.FramePerSec; },
                    [](C& c, double v) { c.FramePerSec = v; }, 25.0)
                .Enum(
                    "VideoFormat", [](const C& c) { return c.VideoFormat; },
                    [](C& c, TLxVideoFormat v) { c.VideoFormat = v; }, TLxVideoFormat::lxvfMJPEG)
                .Set(
                    "CaptionParts", [](const C& c) { return c.CaptionParts; },
                    [](C& c, TLxCameraCaptionParts v) { c.CaptionParts = v; }, TLxCameraCaptionParts::All())
                .String(
                    "URL", [](const C& c) { return c.URL; }, [](C& c, const std::string& v) { c.URL = v; })
                .Boolean(
                    "Active", [](const C& c) { return c.Active; }, [](C& c, bool v) { c.Active = v; }, false)
                .Integer(
                    "Port", [](const C& c) { return c.Port; }, [](C& c, uint16_t v) { c.Port = v; }, 80)
                .Integer(
                    "Level", [](const C& c) { return c.Level; },
                    [](C& c, int64_t v) {
                        if (v < 0) throw ELyxoraError("Level must not be negative");
                        c.Level = v;
                    },
                    0);
            return ci;
        }();
        return info;
    }
    const TLxClassInfo& ClassInfo() const override { return StaticClassInfo(); }
};

class TFuzzWindow : public TLxComponent
{
  public:
    using TLxComponent::TLxComponent;

    std::string Caption;
    int32_t Left = 0;

    static const TLxClassInfo& StaticClassInfo()
    {
        using C = TFuzzWindow;
        static const TLxClassInfo info = [] {
            TLxClassInfo ci("TFuzzWindow", &TLxComponent::StaticClassInfo(),
                            [](TLxComponent* owner) { return new TFuzzWindow(owner); });
            TLxPropertyRegistrar<C>(ci)
                .String(
                    "Caption", [](const C& c) { return c.Caption; },
                    [](C& c, const std::string& v) { c.Caption = v; })
                .Integer(
                    "Left", [](const C& c) { return c.Left; }, [](C& c, int32_t v) { c.Left = v; }, 0);
            return ci;
        }();
        return info;
    }
    const TLxClassInfo& ClassInfo() const override { return StaticClassInfo(); }
};

LX_REGISTER_COMPONENT_CLASS(TFuzzCamera);
LX_REGISTER_COMPONENT_CLASS(TFuzzWindow);

// The window as a program holds it before reading its form.
void Prepare(TFuzzWindow& w)
{
    w.SetName("Form1");
    w.Caption = "Form1";
    auto* cam = new TFuzzCamera(&w);
    cam->SetName("Camera1");
    cam->URL = "http://cam/mjpg/video.mjpg";
    cam->Port = 8080;
}

size_t LineCount(std::string_view text)
{
    size_t n = 1;
    for (char c : text)
        n += c == '\n';
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TFuzzWindow window;
    Prepare(window);
    const std::string before = TLxFormWriter::Write(window);
    try {
        TLxFormReader::ReadComponent(window, text);
    } catch (const ELxFormError& e) {
        LX_FUZZ_CHECK(e.Line() >= 1 && static_cast<size_t>(e.Line()) <= LineCount(text));
        LX_FUZZ_CHECK(TLxFormWriter::Write(window) == before);
        return 0;
    }
    // Values at their defaults are not written: the fresh window starts empty.
    const std::string after = TLxFormWriter::Write(window);
    TFuzzWindow fresh;
    TLxFormReader::ReadComponent(fresh, after);
    LX_FUZZ_CHECK(TLxFormWriter::Write(fresh) == after);
    return 0;
}
