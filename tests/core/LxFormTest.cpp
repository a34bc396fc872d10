/*
 * Checks that a component tree turned into form text by TLxFormWriter comes back unchanged through
 * TLxFormReader, and that a bad form is refused without leaving traces. Two small component
 * classes serve as subjects; each publishes its properties through a static class table, which the
 * writer consults for what to store and the reader for which setter to call. Both classes are
 * entered in the class registry, because the reader has to create nested objects from the class
 * name in the text. The later tests look at ownership and at the class table itself.
 */
#include "lx/core/LxComponent.h"
#include "lx/core/LxFormReader.h"
#include "lx/core/LxFormWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace {

// Stand-in for a camera: a FramePerSec with the camera's storing rule and one
// property of every kind.
class TFormTestCamera : public TLxComponent
{
  public:
    using TLxComponent::TLxComponent;

    double FramePerSec() const { return FFramePerSec; }
    void SetFramePerSec(double v) { FFramePerSec = v; }
    TLxVideoFormat VideoFormat() const { return FVideoFormat; }
    void SetVideoFormat(TLxVideoFormat v) { FVideoFormat = v; }
    TLxCameraCaptionParts CaptionParts() const { return FCaptionParts; }
    void SetCaptionParts(TLxCameraCaptionParts v) { FCaptionParts = v; }
    const std::string& URL() const { return FURL; }
    void SetURL(const std::string& v) { FURL = v; }
    bool Active() const { return FActive; }
    void SetActive(bool v) { FActive = v; }
    uint16_t Port() const { return FPort; }
    void SetPort(uint16_t v) { FPort = v; }
    int32_t Level() const { return FLevel; }
    // Throwing here gives the tests a fault that no parser can foresee: "Level = -1" is a
    // well-formed integer within the range of int32_t. The reader is expected to turn the
    // exception into an ELxFormError that names the property and the line.
    void SetLevel(int32_t v)
    {
        if (v < 0) throw ELyxoraError("Level must not be negative");
        FLevel = v;
    }

    // Probes for the loading protocol. LoadingSeenInSetter is written by the Level setter
    // registered below, and URLWhenLoaded keeps what FURL held at the moment Loaded ran, so a call
    // made before the URL was applied would show up.
    int LoadedCalls = 0;
    bool LoadingSeenInSetter = false;
    std::string URLWhenLoaded;
    void Loaded() override
    {
        ++LoadedCalls;
        URLWhenLoaded = FURL;
    }

    // The table is built on the first call and lives until the program ends. Its address serves as
    // the identity of the class: the registry test compares pointers, so this must keep returning
    // the same object.
    static const TLxClassInfo& StaticClassInfo()
    {
        static const TLxClassInfo info = [] {
            // The reader uses this factory for an object in the text that the owner does not have
            // yet. The new instance belongs to the owner passed in, which later deletes it.
            TLxClassInfo ci("TFormTestCamera", &TLxComponent::StaticClassInfo(),
                            [](TLxComponent* owner) { return new TFormTestCamera(owner); });
            // The defaults given here must equal the initial values of the fields below. The
            // writer leaves out a property at its default, so a fresh object has to start from
            // that same value or the round trip would change it. FramePerSec has a predicate in
            // place of a plain comparison, because it tolerates small deviations from 25. The
            // order of registration shows in the table: the class table test expects FramePerSec
            // in front.
            TLxPropertyRegistrar<TFormTestCamera>(ci)
                .Float("FramePerSec", &TFormTestCamera::FramePerSec, &TFormTestCamera::SetFramePerSec, 25.0,
                       [](const TFormTestCamera& c) { return std::fabs(c.FramePerSec() - 25) > 0.00001; })
                .Enum("VideoFormat", &TFormTestCamera::VideoFormat, &TFormTestCamera::SetVideoFormat,
                      TLxVideoFormat::lxvfMJPEG)
                .Set("CaptionParts", &TFormTestCamera::CaptionParts, &TFormTestCamera::SetCaptionParts,
                     TLxCameraCaptionParts::All())
                .String("URL", &TFormTestCamera::URL, &TFormTestCamera::SetURL)
                .Boolean("Active", &TFormTestCamera::Active, &TFormTestCamera::SetActive, false)
                .Integer("Port", &TFormTestCamera::Port, &TFormTestCamera::SetPort, 80)
                .Integer(
                    "Level", &TFormTestCamera::Level,
                    [](TFormTestCamera& c, int32_t v) {
                        // Recorded before SetLevel is called, so the flag is set even when the
                        // value is refused with an exception.
                        c.LoadingSeenInSetter = c.Loading();
                        c.SetLevel(v);
                    },
                    0);
            return ci;
        }();
        return info;
    }
    const TLxClassInfo& ClassInfo() const override { return StaticClassInfo(); }

  private:
    // Keep these initial values in step with the defaults registered in StaticClassInfo.
    double FFramePerSec = 25.0;
    TLxVideoFormat FVideoFormat = TLxVideoFormat::lxvfMJPEG;
    TLxCameraCaptionParts FCaptionParts = TLxCameraCaptionParts::All();
    std::string FURL;
    bool FActive = false;
    uint16_t FPort = 80;
    int32_t FLevel = 0;
};

class TFormTestWindow : public TLxComponent
{
  public:
    using TLxComponent::TLxComponent;
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& v) { FCaption = v; }

    static const TLxClassInfo& StaticClassInfo()
    {
        static const TLxClassInfo info = [] {
            TLxClassInfo ci("TFormTestWindow", &TLxComponent::StaticClassInfo(),
                            [](TLxComponent* owner) { return new TFormTestWindow(owner); });
            TLxPropertyRegistrar<TFormTestWindow>(ci).String("Caption", &TFormTestWindow::Caption,
                                                             &TFormTestWindow::SetCaption, "");
            return ci;
        }();
        return info;
    }
    const TLxClassInfo& ClassInfo() const override { return StaticClassInfo(); }

  private:
    std::string FCaption;
};

// Makes both classes known by name to FindComponentClass. Without this a nested "object Camera1:
// TFormTestCamera" would be an unknown class for the reader.
LX_REGISTER_COMPONENT_CLASS(TFormTestCamera);
LX_REGISTER_COMPONENT_CLASS(TFormTestWindow);

// Gives null both when the owner has no component of that name and when the component is of
// another class, so callers assert the result before using it.
TFormTestCamera* CameraOf(const TLxComponent& owner, const char* name)
{
    return dynamic_cast<TFormTestCamera*>(owner.FindComponent(name));
}

} // namespace

TEST(LxFormWriter, DefaultsAreNotStored)
{
    TFormTestCamera cam;
    cam.SetName("Camera1");
    // The whole text is compared, so one property stored by mistake is enough to fail. The name
    // appears in the header line and not as a property.
    EXPECT_EQ(TLxFormWriter::Write(cam), "object Camera1: TFormTestCamera\nend\n");
}

TEST(LxFormWriter, FramePerSecIsStoredOnlyWhenItDiffersFrom25ByMoreThanTheTolerance)
{
    struct Case
    {
        double Value;
        bool Stored;
    };
    // The tolerance is 0.00001 on either side of 25: 25.000009 is off by 0.000009 and stays out,
    // 25.00002 is off by 0.00002 and is stored. Zero is stored like any other deviating value and
    // is not mistaken for "not set".
    for (Case c : {Case{25.0, false}, Case{25.000009, false}, Case{24.999991, false}, Case{25.00002, true},
                   Case{24.5, true}, Case{0.0, true}}) {
        SCOPED_TRACE(c.Value);
        TFormTestCamera cam;
        cam.SetName("Camera1");
        cam.SetFramePerSec(c.Value);
        const std::string text = TLxFormWriter::Write(cam);
        EXPECT_EQ(text.find("FramePerSec") != std::string::npos, c.Stored) << text;
        if (c.Stored) {
            TFormTestCamera back;
            TLxFormReader::ReadComponent(back, text);
            // Compared without tolerance, so the writer has to print enough digits to restore the
            // same double, for instance for 25.00002.
            EXPECT_EQ(back.FramePerSec(), c.Value); // exact round trip
        }
    }
}

TEST(LxForm, EveryKindRoundTrips)
{
    TFormTestWindow window;
    window.SetName("MainForm");
    // Holds what a quoted string cannot carry directly: quotes, control characters and a letter
    // outside ASCII.
    window.SetCaption("Video 'Player'\r\n\tü");
    // Owned by the window and deleted with it, so the test must not delete it.
    auto* cam = new TFormTestCamera(&window);
    cam->SetName("Camera1");
    cam->SetFramePerSec(12.5);
    cam->SetVideoFormat(TLxVideoFormat::lxvfH264);
    // None of the camera values set here is the default, so each of them has to appear in the
    // text. 65535 below is also the largest value a uint16_t port can hold.
    cam->SetCaptionParts({TLxCameraCaptionPart::lxccpAddress, TLxCameraCaptionPart::lxccpTime});
    cam->SetURL("rtmp://127.0.0.1:1935/live/a");
    cam->SetActive(true);
    cam->SetPort(65535);
    cam->SetLevel(7);

    const std::string text = TLxFormWriter::Write(window);
    // Each nesting level indents by two spaces: the camera header stands at two, its properties at
    // four.
    EXPECT_NE(text.find("  object Camera1: TFormTestCamera\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    VideoFormat = lxvfH264\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    CaptionParts = [lxccpAddress, lxccpTime]\n"), std::string::npos) << text;
    // A quote inside the text is doubled, so the three quotes after Player are one doubled quote
    // and the closing one. CR, LF and tab leave the quotes and become #13#10#9, then a new quoted
    // part carries on with the rest.
    EXPECT_NE(text.find("  Caption = 'Video ''Player'''#13#10#9'ü'\n"), std::string::npos) << text;

    TFormTestWindow back;
    TLxFormReader::ReadComponent(back, text);
    EXPECT_EQ(back.Name(), "MainForm");
    EXPECT_EQ(back.Caption(), window.Caption());
    TFormTestCamera* c = CameraOf(back, "Camera1");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Owner(), &back);
    EXPECT_EQ(c->FramePerSec(), 12.5);
    EXPECT_EQ(c->VideoFormat(), TLxVideoFormat::lxvfH264);
    EXPECT_EQ(c->CaptionParts(), cam->CaptionParts());
    EXPECT_EQ(c->URL(), cam->URL());
    EXPECT_TRUE(c->Active());
    EXPECT_EQ(c->Port(), 65535);
    EXPECT_EQ(c->Level(), 7);
    // Writing the copy once more covers what the single checks above do not, such as the order of
    // the properties and their exact notation.
    EXPECT_EQ(TLxFormWriter::Write(back), text);
}

TEST(LxFormReader, AcceptsCaseInsensitiveNamesAndLooseSpacing)
{
    TFormTestWindow w;
    // Mixes several liberties in one form: blank lines, CR LF next to LF, keywords, property,
    // class and enumeration names in other case, and a colon with uneven spacing. 'A'#66 joins a
    // quoted part with character 66, which is B. $50 is hexadecimal, 5 * 16 = 80, and +7.5e0 has a
    // sign and an exponent.
    TLxFormReader::ReadComponent(w, "\n  OBJECT  Main :TFormTestWindow\r\n"
                                    "caption='A'#66\r\n"
                                    "\n"
                                    "  object Cam : tformtestcamera\n"
                                    "    videoformat = LXVFMP4_H264\n"
                                    "    Port = $50\n"
                                    "    FramePerSec = +7.5e0\n"
                                    "    Active = true\n"
                                    "  END\n"
                                    "end\n\n");
    EXPECT_EQ(w.Caption(), "AB");
    TFormTestCamera* c = CameraOf(w, "Cam");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->VideoFormat(), TLxVideoFormat::lxvfMP4_H264);
    EXPECT_EQ(c->Port(), 80);
    EXPECT_EQ(c->FramePerSec(), 7.5);
    EXPECT_TRUE(c->Active());
}

TEST(LxFormReader, ExistingComponentsAreReusedAndLoadedRunsAfterAllValues)
{
    TFormTestWindow w;
    auto* existing = new TFormTestCamera(&w);
    // The name is what the reader matches on, so it has to be set before the form is read.
    existing->SetName("Camera1");
    TLxFormReader::ReadComponent(w, "object MainForm: TFormTestWindow\n"
                                    "  object Camera1: TFormTestCamera\n"
                                    "    Level = 3\n"
                                    "    URL = 'http://127.0.0.1:8080/mjpg'\n"
                                    "  end\n"
                                    "end\n");
    ASSERT_EQ(w.Components().size(), 1u);
    // The same pointer, not an equal copy: code that holds a pointer to a component keeps a valid
    // one across loading.
    EXPECT_EQ(w.Components()[0], existing);
    EXPECT_EQ(existing->Level(), 3);
    // Loading was on while the Level setter ran and is off again once the read is over.
    EXPECT_TRUE(existing->LoadingSeenInSetter);
    EXPECT_FALSE(existing->Loading());
    EXPECT_EQ(existing->LoadedCalls, 1);
    EXPECT_EQ(existing->URLWhenLoaded, "http://127.0.0.1:8080/mjpg"); // later lines were already applied
}

namespace {
const char* const kValidStart = "object MainForm: TFormTestWindow\n"
                                "  Caption = 'changed'\n"
                                "  object Camera1: TFormTestCamera\n"
                                "    FramePerSec = 10\n"
                                "    VideoFormat = lxvfH264\n";
} // namespace

// Every bad form sets valid values before the fault: none of them may stick.
TEST(LxFormReader, ErrorsNameTheLineAndApplyNothing)
{
    // Line counts from 1 in the joined text. Phrase needs to be no more than a part of the
    // message.
    struct Case
    {
        std::string Tail;
        int Line;
        const char* Phrase;
    };
    const Case cases[] = {
        {"    Brightness = 5\n  end\nend\n", 6, "unknown property 'Brightness' of TFormTestCamera"},
        {"    VideoFormat = lxvfH265\n  end\nend\n", 6, "property 'VideoFormat' given twice"},
        {"    Active = yes\n  end\nend\n", 6, "malformed Boolean 'yes'"},
        {"    FramePerSec2 = 1\n  end\nend\n", 6, "unknown property 'FramePerSec2'"},
        {"  end\n  object Camera2: TFormTestCamera\n    VideoFormat = lxvfH265\n  end\nend\n", 8,
         "unknown value 'lxvfH265' of TLxVideoFormat"},
        {"    CaptionParts = [lxccpDate, lxccpWeather]\n  end\nend\n", 6, "unknown value 'lxccpWeather'"},
        {"    CaptionParts = [lxccpDate\n  end\nend\n", 6, "malformed set"},
        {"    Port = 65536\n  end\nend\n", 6, "out of range"},
        {"    Port = 12a\n  end\nend\n", 6, "malformed integer"},
        {"    Level = 99999999999999999999\n  end\nend\n", 6, "out of range"},
        {"    URL = 'unterminated\n  end\nend\n", 6, "malformed string"},
        {"    URL = http://x\n  end\nend\n", 6, "malformed string"},
        {"    Level = 1.5\n  end\nend\n", 6, "malformed integer"},
        {"  end\n  object Grabber: TNoSuchClass\n  end\nend\n", 7, "unknown class 'TNoSuchClass'"},
        {"  end\n  object Camera1: TFormTestCamera\n  end\nend\n", 7, "appears twice"},
        {"    URL\n  end\nend\n", 6, "expected"},
        {"    Active =\n  end\nend\n", 6, "missing value"},
        {"  end\n", 7, "missing 'end' of object 'MainForm'"},
        {"  end\nend\nend\n", 8, "text after the end"},
        {"    Level = -1\n  end\nend\n", 6, "cannot set 'Level': Level must not be negative"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Tail);
        TFormTestWindow w;
        w.SetName("Original");
        w.SetCaption("kept");
        auto* cam = new TFormTestCamera(&w);
        cam->SetName("Camera1");
        // 30 differs both from the default 25 and from the 10 in the form, so a camera that was
        // reset would be noticed as well as one that was changed.
        cam->SetFramePerSec(30);
        try {
            TLxFormReader::ReadComponent(w, std::string(kValidStart) + c.Tail);
            // Reached when the form was accepted. An exception of another type is not caught below
            // and fails the test too.
            ADD_FAILURE() << "no error";
        } catch (const ELxFormError& e) {
            EXPECT_EQ(e.Line(), c.Line) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.Phrase), std::string::npos) << e.what();
            // rfind with position 0 can match at the very start and nowhere else, so this tests
            // that the message begins with the line number.
            EXPECT_EQ(std::string(e.what()).rfind("line " + std::to_string(c.Line) + ": ", 0), 0u)
                << e.what();
        }
        EXPECT_EQ(w.Name(), "Original");
        EXPECT_EQ(w.Caption(), "kept");
        ASSERT_EQ(w.Components().size(), 1u); // nothing created stays behind
        EXPECT_EQ(cam->FramePerSec(), 30);
        EXPECT_EQ(cam->VideoFormat(), TLxVideoFormat::lxvfMJPEG);
        EXPECT_EQ(cam->Name(), "Camera1");
        // Loaded must not be called for a form that failed, and the loading state has to be taken
        // back on the error path as well.
        EXPECT_EQ(cam->LoadedCalls, 0);
        EXPECT_FALSE(cam->Loading());
    }
}

// A form nested without end is refused at the first object past the bound,
// before anything that deep is built or read.
TEST(LxFormReader, NestingIsBounded)
{
    // Opens one object per line and then closes them, so object Wn stands on line n + 1. The first
    // object past the bound is therefore on line cMaxDepth + 1.
    const auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += "object W" + std::to_string(i) + ": TFormTestWindow\n";
        for (int i = 0; i < depth; ++i)
            text += "end\n";
        return text;
    };
    TFormTestWindow w;
    // The root counts as a level: cMaxDepth objects including the root are still accepted.
    EXPECT_NO_THROW(TLxFormReader::ReadComponent(w, nested(TLxFormReader::cMaxDepth)));
    // One level too many and a far deeper form must stop at the same line, which shows that the
    // depth of the remaining text has no influence.
    for (int depth : {TLxFormReader::cMaxDepth + 1, 200000}) {
        TFormTestWindow fresh;
        try {
            TLxFormReader::ReadComponent(fresh, nested(depth));
            ADD_FAILURE() << "no error for " << depth;
        } catch (const ELxFormError& e) {
            EXPECT_EQ(e.Line(), TLxFormReader::cMaxDepth + 1) << e.what();
        }
        EXPECT_TRUE(fresh.Components().empty());
    }
}

TEST(LxFormReader, MalformedNumbersAreRejected)
{
    TLxPropInfo fps = *TFormTestCamera::StaticClassInfo().FindProperty("FramePerSec");
    // A conversion in the manner of strtod would take "nan", "inf" and "0x10" as numbers, and
    // would stop quietly before the rest of "1,5" and "1.5x". The form grammar refuses them.
    for (const char* bad : {"nan", "inf", "1,5", "1.5x", "", "--1", "0x10"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(TLxFormReader::ParseValue(fps, bad, 3), ELxFormError);
    }
    // std::get throws if the parsed value holds another alternative, so this also checks that a
    // Float property yields a double.
    EXPECT_EQ(std::get<double>(TLxFormReader::ParseValue(fps, "-0.25", 3)), -0.25);
}

TEST(LxFormReader, RootOfAnotherClassIsRefused)
{
    TFormTestCamera cam;
    try {
        TLxFormReader::ReadComponent(cam, "\nobject MainForm: TFormTestWindow\nend\n");
        ADD_FAILURE() << "no error";
    } catch (const ELxFormError& e) {
        EXPECT_EQ(e.Line(), 2);
    }
    EXPECT_THROW(TLxFormReader::ReadComponent(cam, "\n\n"), ELxFormError);
    EXPECT_THROW(TLxFormReader::ReadComponent(cam, "Caption = 'x'\n"), ELxFormError);
}

TEST(LxForm, FileRoundTripTruncatesTheOldContent)
{
    // The process id keeps test runs that share the build directory from writing to the same file.
    const std::string path = std::string(LX_BINARY_DIR) + "/lxform-test-" + std::to_string(getpid()) + ".txt";
    {
        // The inner block closes the stream, so the filler is on disk before the writer opens the
        // same path.
        std::ofstream f(path);
        // Much longer than the form that replaces it. Were the file not truncated, the remaining
        // characters would follow the last "end" and the reader would refuse them.
        f << std::string(4096, '#');
    }
    TFormTestCamera cam;
    cam.SetName("Camera1");
    cam.SetURL("http://127.0.0.1/a");
    TLxFormWriter::WriteFile(cam, path);
    TFormTestCamera back;
    TLxFormReader::ReadComponentFile(back, path);
    EXPECT_EQ(back.URL(), "http://127.0.0.1/a");
    std::remove(path.c_str());
    // With the file gone the read has to raise an error and not return with an unchanged
    // component.
    EXPECT_THROW(TLxFormReader::ReadComponentFile(back, path), ELyxoraError);
}

TEST(LxComponent, OwnerFreesItsComponentsAndForgetsFreedOnes)
{
    // Allocated on the heap, so the test chooses the moment at which the owner is destroyed.
    auto* owner = new TFormTestWindow;
    auto* a = new TFormTestCamera(owner);
    a->SetName("A");
    auto* b = new TFormTestCamera(owner);
    b->SetName("B");
    // Lookup by name ignores case.
    EXPECT_EQ(owner->FindComponent("a"), a);
    // A component that is deleted on its own has to leave its owner's list, otherwise the owner
    // would delete it a second time below.
    delete a;
    ASSERT_EQ(owner->Components().size(), 1u);
    EXPECT_EQ(owner->Components()[0], b);
    EXPECT_EQ(owner->FindComponent("A"), nullptr);
    delete owner; // frees b; the address sanitizer build reports a leak otherwise
}

TEST(LxComponent, ClassTableKnowsInheritedProperties)
{
    const TLxClassInfo& ci = TFormTestCamera::StaticClassInfo();
    EXPECT_TRUE(ci.InheritsFrom(TLxComponent::StaticClassInfo()));
    EXPECT_FALSE(ci.InheritsFrom(TFormTestWindow::StaticClassInfo()));
    // Seven is the number registered by TFormTestCamera, so the base class contributes no entry
    // here.
    EXPECT_EQ(ci.Properties().size(), 7u);
    EXPECT_EQ(ci.Properties().front()->Name, "FramePerSec");
    // The limits follow from the type behind the property: uint16_t gives 65535 as the maximum,
    // int32_t the full negative range. That is why "Level = -1" passes the range check in the
    // reader and gets as far as the setter.
    EXPECT_EQ(ci.FindProperty("port")->Max, 65535);
    EXPECT_EQ(ci.FindProperty("Level")->Min, INT32_MIN);
    EXPECT_EQ(FindComponentClass("TFormTestCamera"), &ci);
    EXPECT_EQ(FindComponentClass("TNoSuchClass"), nullptr);
}
