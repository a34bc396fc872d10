/*
 * Drives a real TLxCamView through its public interface and judges it by its state, its events and
 * the pixels it draws. A test source hands pictures to the view; the view counts each one it
 * takes, keeps it as the last frame and paints it once the event loop runs, so most tests deliver,
 * spin until painted and then look. The fixture owns one shown view and one source, and the view
 * has to go first because it signs off from its source. Layout figures rest on the fixture's 560 x
 * 413 size and change with it. The back-end factories and the log sink lie outside the fixture, so
 * tests that replace them put them back at the end.
 */
#include "lx/ui/LxCamView.h"

#include "TestVideoSource.h"
#include "UiTestUtil.h"
#include "lx/codec/LxImg.h"
#include "lx/ui/LxCanvas.h"
#include "lx/ui/LxViewBackend.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

// Turns a TColor, which keeps red in its lowest byte, into a QColor. The view's default Color
// 15187615 is 0xE7BE9F, which gives red 159, green 190 and blue 231; reading it as RRGGBB would
// swap red and blue.
QColor Rgb(TColor c)
{
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// A shown 560 x 413 view: the application's 560 x 393 picture area below a
// 20-pixel caption.
class CamViewTest : public ::testing::Test {
protected:
    // The view has to be shown, and its first events handled, before a test starts, because
    // pictures are painted through the event loop.
    void SetUp() override
    {
        view = std::make_unique<TLxCamView>();
        view->resize(560, 413);
        view->show();
        SpinFor(20);
        // Tests that look at the frame line start without focus and hover.
        view->clearFocus();
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(view.get(), &leave);
    }
    void TearDown() override
    {
        // The view takes itself off its source's list when it is destroyed, so the source has to
        // be alive at this point.
        view.reset();
        source.reset();
    }

    // Renders the view at the moment of the call, whether or not a repaint is pending. The fixed
    // RGB32 format makes each pixel opaque, so values compare directly with QColor and with other
    // RGB32 images.
    QImage Grab() { return view->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // Delivers on a worker and waits until the relay's repaint has painted it.
    void DeliverAndPaint(const TLxMBitmap& bmp)
    {
        source->Deliver(bmp);
        // A fatal assertion in a helper leaves only the helper. After a timeout the calling test
        // still goes on with its next line.
        ASSERT_TRUE(SpinUntil([&] { return Painted(); }, 5000));
    }
    // True when no accepted picture is waiting for its paint. It also holds when nothing was
    // accepted, so it can't prove that a picture arrived; ImgCount is there for that.
    bool Painted()
    {
        bool img = false;
        int count = 0, viewer = 0, w = 0, h = 0;
        view->GetLastImageInfo(img, count, viewer, w, h);
        return viewer == 0;
    }
    // Number of pictures the view has accepted. Rejected and dropped ones don't raise it, which is
    // how the filter tests tell the outcomes apart.
    int ImgCount()
    {
        bool img = false;
        int count = 0, viewer = 0, w = 0, h = 0;
        view->GetLastImageInfo(img, count, viewer, w, h);
        return count;
    }

    // Members are destroyed in reverse order, so with the source declared first the view would
    // still go before it, as in TearDown.
    std::unique_ptr<TTestVideoSource> source = std::make_unique<TTestVideoSource>();
    std::unique_ptr<TLxCamView> view;
};

TEST_F(CamViewTest, DefaultsOfThePublishedProperties)
{
    // Colours are TColor numbers with red in the low byte: the focus line's 255 is pure red, not
    // blue.
    EXPECT_EQ(view->Color(), 15187615u);
    EXPECT_EQ(view->CaptionColor(), 10976847u);
    EXPECT_EQ(view->FocusLineColor(), 255u);
    EXPECT_EQ(view->HoverLineColor(), 12029535u);
    EXPECT_EQ(view->SearchPanelColor(), clNone);
    EXPECT_EQ(view->CaptionHeight(), 20);
    EXPECT_TRUE(view->ShowCaption());
    EXPECT_TRUE(view->ShowFrameRect());
    EXPECT_TRUE(view->RememberLastFrame());
    EXPECT_TRUE(view->AllowEmptyGUID());
    EXPECT_TRUE(view->ShowCameraSearch());
    EXPECT_FALSE(view->AllowFullScreen());
    EXPECT_EQ(view->CaptionParts(), TLxCameraCaptionParts::All());
    EXPECT_EQ(view->ViewMode(), TLxCamViewMode::vvmAspect);
    EXPECT_EQ(view->RenderMode(), TLxMRenderMode::lxmrmSoftware);
    EXPECT_EQ(view->CamMoveMode(), TLxCamMoveMode::vcmmDrag);
    EXPECT_EQ(view->IconStyle(), TLxMIconStyle::lxisClassic);
    EXPECT_EQ(view->Language(), TLxMLanguage::lxmlEnglish);
    EXPECT_EQ(view->CaptionFont().family(), u"Tahoma");
    EXPECT_EQ(view->VideoSource(), nullptr);
    // The property table carries the same defaults for the form description.
    const TLxPropInfo* p = TLxCamView::StaticClassInfo().FindProperty("ViewMode");
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->IsStored(*view));
    // A property counts as stored only while it differs from its default. Aspect is the default
    // view mode, so a change to stretch has to flip IsStored from false to true.
    view->SetViewMode(TLxCamViewMode::vvmStretch);
    EXPECT_TRUE(p->IsStored(*view));
}

// The client area is what the caption leaves: 413 - 20 = 393 rows starting at y = 20. Without a
// caption it is the whole control.
TEST_F(CamViewTest, ClientAreaIsBelowTheCaptionOrTheWholeControl)
{
    EXPECT_EQ(view->ClientRect(), QRect(0, 20, 560, 393));
    view->SetShowCaption(false);
    EXPECT_EQ(view->ClientRect(), QRect(0, 0, 560, 413));
    EXPECT_EQ(view->ClientRect(), view->rect());
    // The caption height has a lower limit of 10, so asking for 3 gives 10 and leaves 413 - 10 =
    // 403 rows. The height is set while the caption is hidden and has to hold when it is shown
    // again.
    view->SetCaptionHeight(3);
    view->SetShowCaption(true);
    EXPECT_EQ(view->CaptionHeight(), 10);
    EXPECT_EQ(view->ClientRect(), QRect(0, 10, 560, 403));
}

// Builds the expected picture with the same font, pen and integer rounding as the view and
// compares pixel by pixel. A change in how the view centres its text, even by one pixel, shows up
// here.
TEST_F(CamViewTest, WithoutSourceDrawsBackgroundAndNoVideoCentred)
{
    const QImage img = Grab();
    // Expected: the client area filled with Color and "No Video" centred in the view's font.
    QImage expected(img.size(), QImage::Format_RGB32);
    expected.fill(Qt::black);
    {
        QPainter p(&expected);
        const QRect client(0, 20, 560, 393);
        p.fillRect(client, Rgb(view->Color()));
        p.setFont(view->font());
        const QFontMetrics fm(view->font());
        const QString text = u"No Video"_qs;
        const int tw = fm.horizontalAdvance(text);
        p.setPen(view->palette().color(QPalette::WindowText));
        // drawText with a point takes the baseline, not the top of the text, so the ascent is
        // added to the centred top edge.
        p.drawText(QPoint(client.x() + (client.width() - tw) / 2,
                          client.y() + (client.height() - fm.height()) / 2 + fm.ascent()),
                   text);
    }
    // Inside the frame line the two agree pixel for pixel.
    int differing = 0;
    int textPixels = 0;
    // The client covers x 0 to 559 and y 20 to 412. The loops leave out its outermost pixel on
    // each side, where the frame line is drawn.
    for (int y = 21; y < 412; ++y)
        for (int x = 1; x < 559; ++x) {
            differing += img.pixel(x, y) != expected.pixel(x, y);
            textPixels += img.pixel(x, y) != Rgb(view->Color()).rgb();
        }
    EXPECT_EQ(differing, 0);
    // Makes sure that text was drawn at all, apart from whether it agrees with the expected
    // picture.
    EXPECT_GT(textPixels, 20);
    // Caption bar and frame line in the caption colour (no focus, no hover).
    EXPECT_EQ(QColor(img.pixel(300, 5)), Rgb(view->CaptionColor()));
    EXPECT_EQ(QColor(img.pixel(0, 200)), Rgb(view->CaptionColor()));
    EXPECT_EQ(QColor(img.pixel(559, 200)), Rgb(view->CaptionColor()));
    EXPECT_EQ(QColor(img.pixel(300, 412)), Rgb(view->CaptionColor()));
}

TEST_F(CamViewTest, RussianViewDrawsTheRussianNoVideoText)
{
    const QImage english = Grab();
    // Changing the language also changes the view's font charset, so the expected picture below
    // has to read view->font() after this call.
    view->SetLanguage(TLxMLanguage::lxmlRussian);
    EXPECT_EQ(view->FontCharset(), 204);
    const QImage russian = Grab();
    EXPECT_NE(english, russian);
    // The Russian picture is the English one with "Нет видео" in place of "No Video".
    QImage expected(russian.size(), QImage::Format_RGB32);
    // The caption rows are filled with the view colour too, which does no harm because the
    // comparison starts at row 21.
    expected.fill(Rgb(view->Color()));
    {
        QPainter p(&expected);
        p.setFont(view->font());
        const QFontMetrics fm(view->font());
        const QString text = u"Нет видео"_qs;
        const int tw = fm.horizontalAdvance(text);
        p.setPen(view->palette().color(QPalette::WindowText));
        p.drawText(QPoint((560 - tw) / 2, 20 + (393 - fm.height()) / 2 + fm.ascent()), text);
    }
    int differing = 0;
    for (int y = 21; y < 412; ++y)
        for (int x = 1; x < 559; ++x)
            differing += russian.pixel(x, y) != expected.pixel(x, y);
    EXPECT_EQ(differing, 0);
}

// A 4:3 picture in the 560 x 393 client is limited by the height: 393 * 640 / 480 = 524 columns.
// The remaining 36 are split into 18 on each side, so the picture covers x = 18 to 541 and its
// neighbours 17 and 542 have to show the view colour.
TEST_F(CamViewTest, AspectPictureWithColourMargins)
{
    view->SetVideoSource(source.get());
    DeliverAndPaint(SolidPicture(640, 480, 200, 10, 10));
    EXPECT_EQ(view->FrameRect(), QRect(18, 20, 524, 393));
    const QImage img = Grab();
    const QColor bg = Rgb(view->Color());
    EXPECT_EQ(QColor(img.pixel(9, 200)), bg);
    EXPECT_EQ(QColor(img.pixel(17, 200)), bg);
    EXPECT_EQ(QColor(img.pixel(18, 200)), QColor(200, 10, 10));
    EXPECT_EQ(QColor(img.pixel(541, 200)), QColor(200, 10, 10));
    EXPECT_EQ(QColor(img.pixel(542, 200)), bg);
    EXPECT_EQ(QColor(img.pixel(550, 200)), bg);
}

TEST_F(CamViewTest, CutAndStretchLeaveNoMargin)
{
    view->SetVideoSource(source.get());
    view->SetViewMode(TLxCamViewMode::vvmCut);
    DeliverAndPaint(SolidPicture(640, 480, 10, 200, 10));
    // Cut fills the width and lets the height run over: 560 * 480 / 640 = 420 rows, 27 more than
    // the client has. Half of that, rounded down to 13, lies above the client, so the rectangle
    // starts at y = 7, inside the caption bar.
    EXPECT_EQ(view->FrameRect(), QRect(0, 20 - 13, 560, 420));
    // No new picture is delivered in the loop. Each mode has to redraw the frame that the view
    // already holds.
    for (TLxCamViewMode mode : {TLxCamViewMode::vvmCut, TLxCamViewMode::vvmStretch}) {
        view->SetViewMode(mode);
        const QImage img = Grab();
        int notPicture = 0;
        for (int y = 21; y < 412; ++y)
            for (int x = 1; x < 559; ++x)
                notPicture += QColor(img.pixel(x, y)) != QColor(10, 200, 10);
        EXPECT_EQ(notPicture, 0) << EnumName(mode);
        // The picture does not spill over the caption bar.
        EXPECT_EQ(QColor(img.pixel(300, 10)), Rgb(view->CaptionColor())) << EnumName(mode);
    }
}

// The view holds one unpainted picture at a time. While one waits, a newcomer is discarded rather
// than replacing it, so a fast source can't pile up work for the GUI thread.
TEST_F(CamViewTest, PictureBeforeThePreviousWasPaintedIsDroppedAndNotCounted)
{
    view->SetVideoSource(source.get());
    // No event processing between the two: the first one is still waiting for paint.
    source->Deliver(SolidPicture(64, 48, 255, 0, 0));
    source->Deliver(SolidPicture(64, 48, 0, 0, 255));
    EXPECT_EQ(ImgCount(), 1);
    // LxPixel takes blue, green, red while SolidPicture takes red, green, blue. This value is
    // therefore the red first picture, and the blue second one was dropped.
    EXPECT_EQ(view->GetLastFrame().Pixel(0, 0), LxPixel(0, 0, 255));
    ASSERT_TRUE(SpinUntil([&] { return Painted(); }, 5000));
    // Painted: the next one is taken again.
    source->Deliver(SolidPicture(64, 48, 0, 0, 255));
    EXPECT_EQ(ImgCount(), 2);
    EXPECT_EQ(view->GetLastFrame().Pixel(0, 0), LxPixel(255, 0, 0));
}

// With empty GUIDs disallowed, a picture that isn't marked as a camera's own has to match both
// GUIDFrom and IndexFrom. The cases break one condition at a time.
TEST_F(CamViewTest, OriginFilterWhenEmptyGUIDsAreNotAllowed)
{
    view->SetVideoSource(source.get());
    view->SetAllowEmptyGUID(false);
    const TGUID from = AnsiToGUID("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
    // Set in lower case while the pictures carry the GUID made from upper-case text; the two have
    // to count as equal.
    view->SetGUIDFrom("{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}");
    view->SetIndexFrom(2);
    const TLxMBitmap pic = SolidPicture(32, 32, 1, 2, 3);
    struct Case {
        TGUID Guid;
        uint16_t Index;
        bool IsCamera;
        bool Accepted;
    } cases[] = {
        {TGUID{}, 2, false, false},                                       // empty origin
        {from, 1, false, false},                                          // wrong index
        {AnsiToGUID("{00000000-0000-0000-0000-000000000001}"), 2, false, false}, // other origin
        {from, 2, false, true},
        {TGUID{}, 0, true, true}, // a camera's own pictures are always taken
    };
    int expected = 0;
    for (const Case& c : cases) {
        source->Deliver(pic, c.Guid, c.Index, c.IsCamera);
        // The count is cumulative, so a case that should be rejected expects the same number as
        // the case before it.
        expected += c.Accepted;
        EXPECT_EQ(ImgCount(), expected) << GUIDToAnsi(c.Guid) << " " << c.Index;
        // Each case has to start with nothing waiting for paint. Otherwise the next picture would
        // be dropped for that reason and the filter would not be tested.
        ASSERT_TRUE(SpinUntil([&] { return Painted(); }, 5000));
    }
}

// Goes through the states one after another on the same view. The count stays at 0 until the last
// delivery, which shows that the earlier refusals came from the state and not from the picture.
TEST_F(CamViewTest, PicturesAreRejectedWhileAbortingSearchingOrWithoutSource)
{
    const TLxMBitmap pic = SolidPicture(32, 32, 1, 2, 3);
    // Calls the view directly, because a source only reaches the views registered with it and this
    // view isn't registered yet.
    view->ViewerGetImageBMP(source.get(), pic, TGUID{}, 0, true); // no source set
    EXPECT_EQ(ImgCount(), 0);
    view->SetVideoSource(source.get());
    source->SetAborting(true);
    source->Deliver(pic);
    EXPECT_EQ(ImgCount(), 0);
    source->SetAborting(false);
    view->ViewerSearchCamera(source.get());
    source->Deliver(pic);
    EXPECT_EQ(ImgCount(), 0);
    view->ViewerDoneSearchCamera(source.get(), 0);
    source->Deliver(pic);
    EXPECT_EQ(ImgCount(), 1);
}

TEST_F(CamViewTest, SettingTheSameSourceAgainChangesNothing)
{
    int clears = 0;
    view->OnClearLastFrame = [&](TObject*) { ++clears; };
    view->SetVideoSource(source.get());
    ASSERT_EQ(source->CamViews().size(), 1u);
    // Attaching a source clears the last frame and raises the event once, even on a view that has
    // shown nothing yet.
    EXPECT_EQ(clears, 1);
    DeliverAndPaint(SolidPicture(64, 48, 9, 9, 9));
    // If this went through detach and attach again, the playing picture would vanish and the event
    // would fire a second time.
    view->SetVideoSource(source.get());
    EXPECT_EQ(source->CamViews().size(), 1u);
    EXPECT_EQ(clears, 1);
    EXPECT_TRUE(view->IsVideoPresent());
    EXPECT_FALSE(view->GetLastFrame().IsEmpty());
    // A different source moves the registration.
    TTestVideoSource other;
    view->SetVideoSource(&other);
    EXPECT_TRUE(source->CamViews().empty());
    EXPECT_EQ(other.CamViews().size(), 1u);
    EXPECT_EQ(clears, 2);
    // The local source ends with this test body, before TearDown destroys the view, so the view is
    // detached while the source still exists.
    view->SetVideoSource(nullptr);
    EXPECT_TRUE(other.CamViews().empty());
}

TEST_F(CamViewTest, DestroyedViewLeavesItsSource)
{
    view->SetVideoSource(source.get());
    ASSERT_EQ(source->CamViews().size(), 1u);
    view.reset();
    EXPECT_TRUE(source->CamViews().empty());
}

TEST_F(CamViewTest, SourceGoingAwayIsForgotten)
{
    view->SetVideoSource(source.get());
    // Announces the removal of the source while the object still exists. The view has to drop its
    // pointer without relying on the source to do it.
    view->Notification(source.get(), true);
    EXPECT_EQ(view->VideoSource(), nullptr);
    source.reset(); // the view must not call it again
    view.reset();
}

// The view, the second view and the full-screen copy are all registered with the source, hence
// three entries. Destroying the source has to reach each of them.
TEST_F(CamViewTest, DestroyedSourceIsForgottenByEveryView)
{
    // Two views of one source, one of them full screen (its copy is a third view).
    TLxCamView second;
    second.resize(200, 150);
    view->SetVideoSource(source.get());
    second.SetVideoSource(source.get());
    DeliverAndPaint(SolidPicture(64, 48, 10, 20, 30));
    view->SetFullScreen(true);
    TLxCamView* copy = view->FullScreenView();
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(source->CamViews().size(), 3u);
    int clears = 0;
    // Set only after the source was attached, since attaching raises this event as well and would
    // spoil the count.
    view->OnClearLastFrame = [&](TObject*) { ++clears; };
    source.reset();
    // Pointer and last frame have to be gone as soon as the destructor returns, with no event
    // processing in between.
    for (TLxCamView* v : {view.get(), &second, copy}) {
        EXPECT_EQ(v->VideoSource(), nullptr);
        EXPECT_TRUE(v->GetLastFrame().IsEmpty());
    }
    // The owner hears of it from the event loop, not from inside the destructor.
    EXPECT_EQ(clears, 0);
    EXPECT_TRUE(SpinUntil([&] { return clears == 1; }, 2000));
    // Full screen closes and a new source plays without the old one being touched.
    view->SetFullScreen(false);
    TTestVideoSource next;
    view->SetVideoSource(&next);
    EXPECT_EQ(next.CamViews().size(), 1u);
    next.Deliver(SolidPicture(64, 48, 40, 50, 60));
    EXPECT_EQ(view->GetLastFrame().Pixel(0, 0), LxPixel(60, 50, 40));
    // Detaches the view before the local source leaves scope.
    view->SetVideoSource(nullptr);
    SpinFor(20); // the full-screen window is disposed of later
}

TEST_F(CamViewTest, CaptionBarWithoutTextIsPlain)
{
    view->SetVideoSource(source.get());
    // The caption is put together from its parts and the title, so both have to be empty for a bar
    // without text.
    view->SetCaptionParts({});
    view->SetTitle("");
    EXPECT_TRUE(view->CaptionText().isEmpty());
    QImage img = Grab();
    int other = 0;
    // Every pixel of the bar can be compared, edges included, because without focus and hover the
    // frame line has the caption colour too.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 560; ++x)
            other += QColor(img.pixel(x, y)) != Rgb(view->CaptionColor());
    EXPECT_EQ(other, 0);
    // With a title the text appears in the bar.
    view->SetTitle("Entrance");
    img = Grab();
    other = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 560; ++x)
            other += QColor(img.pixel(x, y)) != Rgb(view->CaptionColor());
    EXPECT_GT(other, 10);
}

TEST_F(CamViewTest, CaptionOfAnOtherSourceShowsTitleDateAndTime)
{
    view->SetVideoSource(source.get());
    view->SetTitle("Yard");
    const QString t = view->CaptionText();
    // Only the start is compared, title and date, because a time that follows changes from one
    // call to the next.
    EXPECT_TRUE(t.startsWith(u"Yard - "_qs + CaptionDateText(QDate::currentDate()))) << t.toStdString();
}

// The line colour follows an order: focus first, then hover, then the caption colour. The steps
// take away one state at a time so that the next in line shows.
TEST_F(CamViewTest, FrameLineShowsFocusAndHover)
{
    EXPECT_EQ(view->ViewLineColor(), view->CaptionColor());
    view->setFocus();
    ASSERT_TRUE(SpinUntil([&] { return view->IsInFocus(); }, 2000));
    EXPECT_EQ(view->ViewLineColor(), view->FocusLineColor());
    EXPECT_EQ(QColor(Grab().pixel(0, 100)), QColor(255, 0, 0));
    view->clearFocus();
    ASSERT_FALSE(view->IsInFocus());
    QEnterEvent enter(QPointF(5, 30), QPointF(5, 30), QPointF(5, 30));
    QApplication::sendEvent(view.get(), &enter);
    EXPECT_EQ(view->ViewLineColor(), view->HoverLineColor());
    QImage img = Grab();
    EXPECT_EQ(QColor(img.pixel(0, 100)), Rgb(view->HoverLineColor()));
    // The mouse is still over the view here, so locking the focus suppresses the hover colour as
    // well.
    view->LockFocus();
    EXPECT_EQ(view->ViewLineColor(), view->CaptionColor());
    view->UnlockFocus();
    // Without the frame line the client background reaches the edge, so column 0 shows the view
    // colour.
    view->SetShowFrameRect(false);
    img = Grab();
    EXPECT_EQ(QColor(img.pixel(0, 100)), Rgb(view->Color()));
}

// A mode that can't start ends in software, and both the chosen and the current mode report that,
// not the mode asked for.
TEST_F(CamViewTest, RenderModesFallBackToSoftware)
{
    // The offscreen platform shows no windows: neither real back-end is available.
    std::vector<std::string> log;
    SetViewBackendLog([&](const std::string& line) { log.push_back(line); });
    for (TLxMRenderMode m : {TLxMRenderMode::lxmrmOpenGL, TLxMRenderMode::lxmrmDirectX, TLxMRenderMode::lxmrmAuto}) {
        log.clear();
        view->SetRenderMode(m);
        EXPECT_EQ(view->RenderMode(), TLxMRenderMode::lxmrmSoftware) << EnumName(m);
        EXPECT_EQ(view->CurRenderMode(), TLxMRenderMode::lxmrmSoftware) << EnumName(m);
        EXPECT_EQ(view->BackendDescription(), "software");
        // Auto tries direct drawing and then OpenGL, so it logs two refusals. A mode asked for by
        // name logs one.
        EXPECT_EQ(log.size(), m == TLxMRenderMode::lxmrmAuto ? 2u : 1u) << EnumName(m);
        for (const std::string& line : log)
            EXPECT_NE(line.find("is not available here"), std::string::npos) << line;
    }
    // The log callback refers to the local vector, so it has to be taken out before the vector is
    // gone.
    SetViewBackendLog({});
}

// Draws nothing and reports success, counting the updates the view sends to it. The counter
// belongs to the test, which can still read it after handing the back-end over to the view.
class CountingBackend : public TLxViewBackend {
public:
    explicit CountingBackend(int& draws) : FDraws(draws) {}
    bool DrawFrame(TLxCamView&) override
    {
        ++FDraws;
        return true;
    }
    std::string Description() const override { return "counting"; }

private:
    int& FDraws;
};

TEST_F(CamViewTest, AutoTakesTheFirstBackendThatStarts)
{
    int draws = 0;
    int directTries = 0;
    std::vector<std::string> log;
    SetViewBackendLog([&](const std::string& line) { log.push_back(line); });
    // Registering a mode replaces its factory for whoever asks next, so the test can decide which
    // back-ends seem to exist. The factory runs when a view tries the mode, not here.
    RegisterViewBackend(TLxMRenderMode::lxmrmDirectX, [&](TLxCamView&) {
        ++directTries;
        return TLxViewBackendStart::NotAvailable("no such thing here");
    });
    RegisterViewBackend(TLxMRenderMode::lxmrmOpenGL, [&](TLxCamView&) {
        return TLxViewBackendStart::Started(std::make_unique<CountingBackend>(draws));
    });
    view->SetRenderMode(TLxMRenderMode::lxmrmAuto);
    EXPECT_EQ(directTries, 1);
    // RenderMode reports what auto settled on, so auto itself can't be read back from the view.
    EXPECT_EQ(view->RenderMode(), TLxMRenderMode::lxmrmOpenGL);
    // One line says why direct drawing was passed over.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("not available here (no such thing here); using OpenGL"), std::string::npos) << log[0];
    // Pictures now go to the back-end.
    view->SetVideoSource(source.get());
    DeliverAndPaint(SolidPicture(64, 48, 1, 1, 1));
    // A lower bound, because the window system may ask for more repaints than there are pictures.
    EXPECT_GE(draws, 1);

    RegisterViewBackend(TLxMRenderMode::lxmrmDirectX, [&](TLxCamView&) {
        return TLxViewBackendStart::Started(std::make_unique<CountingBackend>(draws));
    });
    // Going through software first makes the view leave OpenGL, so that auto makes its choice
    // afresh and finds direct drawing, which now starts.
    view->SetRenderMode(TLxMRenderMode::lxmrmSoftware);
    view->SetRenderMode(TLxMRenderMode::lxmrmAuto);
    EXPECT_EQ(view->RenderMode(), TLxMRenderMode::lxmrmDirectX);
    SetViewBackendLog({});
    // The factories above refer to locals of this test, so the standard ones have to be back
    // before it ends.
    RegisterStandardViewBackends();
}

// A back-end that fails on its n-th update.
class FailingBackend : public TLxViewBackend {
public:
    explicit FailingBackend(int failAt) : FFailAt(failAt) {}
    bool DrawFrame(TLxCamView&) override
    {
        // With failAt 2 the first update counts to 1 and succeeds; the second counts to 2, is no
        // longer below the limit and fails. Later updates would fail as well.
        if (++FDraws < FFailAt)
            return true;
        // The base class holds this text, and the view puts it in brackets into its log line.
        FError = "lost the device";
        return false;
    }
    std::string Description() const override { return "failing"; }

private:
    int FFailAt;
    int FDraws = 0;
};

// Covers three ways to lose a back-end: not available, broken at start, and failing while in use.
// Each has its own wording in the log, and each is logged once although the view goes on to
// another back-end.
TEST_F(CamViewTest, BackendsThatDoNotWorkAreLeftWithOneLogLine)
{
    std::vector<std::string> log;
    SetViewBackendLog([&](const std::string& line) { log.push_back(line); });
    int glDraws = 0;
    RegisterViewBackend(TLxMRenderMode::lxmrmOpenGL, [&](TLxCamView&) {
        return TLxViewBackendStart::Started(std::make_unique<CountingBackend>(glDraws));
    });
    // Not available and broken at start: both leave direct drawing for OpenGL.
    struct Case {
        bool Broken;
        const char* Logged;
    } cases[] = {
        {true, "view: direct drawing failed to start (X); using OpenGL"},
        {false, "view: direct drawing is not available here (X); using OpenGL"},
    };
    for (const Case& c : cases) {
        log.clear();
        RegisterViewBackend(TLxMRenderMode::lxmrmDirectX, [&](TLxCamView&) {
            return c.Broken ? TLxViewBackendStart::Failed("X") : TLxViewBackendStart::NotAvailable("X");
        });
        view->SetRenderMode(TLxMRenderMode::lxmrmSoftware);
        // OpenGL has a working factory throughout this test, so auto stops there and the refusal
        // of direct drawing is the only line.
        view->SetRenderMode(TLxMRenderMode::lxmrmAuto);
        EXPECT_EQ(view->RenderMode(), TLxMRenderMode::lxmrmOpenGL);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0], c.Logged);
    }

    // Failing while running: one line, software at once, then the next back-end.
    log.clear();
    // Fails on its second update, so the mode starts properly and breaks only once pictures are
    // being drawn.
    RegisterViewBackend(TLxMRenderMode::lxmrmDirectX, [&](TLxCamView&) {
        return TLxViewBackendStart::Started(std::make_unique<FailingBackend>(2));
    });
    view->SetRenderMode(TLxMRenderMode::lxmrmSoftware);
    view->SetRenderMode(TLxMRenderMode::lxmrmDirectX);
    ASSERT_EQ(view->RenderMode(), TLxMRenderMode::lxmrmDirectX);
    view->SetVideoSource(source.get());
    DeliverAndPaint(SolidPicture(64, 48, 1, 1, 1));
    // This wait succeeds even though the back-end gives up on the way, because a picture still
    // gets painted in software after the failure.
    DeliverAndPaint(SolidPicture(64, 48, 1, 1, 1));
    // The move to the next back-end happens later from the event loop, not inside the failing
    // paint, so the test has to spin for it.
    EXPECT_TRUE(SpinUntil([&] { return view->RenderMode() == TLxMRenderMode::lxmrmOpenGL; }, 5000));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "view: direct drawing failed (lost the device); using OpenGL");
    // Only the growth from here on counts, since OpenGL may already have drawn during the change.
    const int before = glDraws;
    DeliverAndPaint(SolidPicture(64, 48, 1, 1, 1));
    EXPECT_GT(glDraws, before);

    SetViewBackendLog({});
    RegisterStandardViewBackends();
}

// Calls the watch's tick by hand instead of waiting for its timer. A tick asks whether pictures
// came since the previous one: the first sees the delivered picture, the second sees none and
// clears the view.
TEST_F(CamViewTest, FrameWatchClearsAViewThatForgetsItsLastFrame)
{
    int clears = 0;
    view->SetVideoSource(source.get());
    // Set after the source, because attaching a source raises this event too and clears has to
    // start from 0.
    view->OnClearLastFrame = [&](TObject*) { ++clears; };
    view->SetRememberLastFrame(false);
    DeliverAndPaint(SolidPicture(64, 48, 5, 5, 5));
    EXPECT_TRUE(view->FrameWatchRunning());
    // First tick: pictures came, the view keeps showing.
    view->ViewerWaitVideoFrame();
    EXPECT_TRUE(view->IsVideoPresent());
    EXPECT_EQ(clears, 0);
    // Second tick without pictures: cleared and the watch stops.
    view->ViewerWaitVideoFrame();
    EXPECT_FALSE(view->IsVideoPresent());
    EXPECT_EQ(clears, 1);
    EXPECT_FALSE(view->FrameWatchRunning());
}

TEST_F(CamViewTest, RememberingViewStartsNoFrameWatch)
{
    view->SetVideoSource(source.get());
    DeliverAndPaint(SolidPicture(64, 48, 5, 5, 5));
    // Remembering the last frame is the default, and such a view has nothing to clear when
    // pictures stop coming.
    EXPECT_FALSE(view->FrameWatchRunning());
}

// Search panel -----------------------------------------------------------------

TEST_F(CamViewTest, SearchPanelWithAbortButton)
{
    view->SetVideoSource(source.get());
    view->ViewerSearchCamera(source.get());
    ASSERT_TRUE(view->IsCameraSearchShown());
    // The positions below are taken from the view's own layout, because the panel and button sizes
    // depend on the font.
    const TLxSearchPanelLayout l = view->SearchPanelLayout();
    ASSERT_TRUE(l.Visible);
    EXPECT_TRUE(l.DrawButtonText);
    EXPECT_TRUE(l.DrawIcon);
    view->ViewerSearchTimer("LXACAMANI_01", "LXACAMANI_202");
    const QImage img = Grab();
    // The panel in the classic info colour, the button in the button face.
    const QColor info = view->palette().color(QPalette::ToolTipBase);
    // Sampled a little inside the corner, and two pixels in for the button, to stay off their
    // edges.
    EXPECT_EQ(QColor(img.pixel(l.Panel.x() + 1, l.Panel.y() + 1)), info);
    EXPECT_EQ(QColor(img.pixel(l.ButtonRect.x() + 2, l.ButtonRect.y() + 2)),
              view->palette().color(QPalette::Button));
    // The icon is drawn: its pixels are not the panel colour.
    int iconPixels = 0;
    // QRect's right() and bottom() are the last pixels inside the rectangle, hence <= in both
    // loops.
    for (int y = l.IconRect.y(); y <= l.IconRect.bottom(); ++y)
        for (int x = l.IconRect.x(); x <= l.IconRect.right(); ++x)
            iconPixels += QColor(img.pixel(x, y)) != info;
    EXPECT_GT(iconPixels, 100);

    // Clicking Abort aborts the source and raises the event.
    int clicks = 0;
    view->OnButtonAbortClick = [&](TObject*) { ++clicks; };
    // The click is a press and a release at the same point. Qt passes the buttons still held after
    // the event, so the release carries NoButton.
    const QPointF at = QRectF(l.ButtonRect).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, view->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(view.get(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, view->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(view.get(), &release);
    // One click has to do both exactly once: abort the source and raise the view's event.
    EXPECT_EQ(source->AbortCalls, 1);
    EXPECT_EQ(clicks, 1);
}

TEST_F(CamViewTest, SmallViewsShowTheNarrowButtonOrNoPanel)
{
    view->SetVideoSource(source.get());
    view->ViewerSearchCamera(source.get());
    const QFontMetrics fm(view->font());
    // The full button is its text plus 20 pixels, measured with the view's font so that the limits
    // below hold on any machine.
    const int fullButton = fm.horizontalAdvance(u"Abort"_qs) + 20;
    // Available width = width - 2 - 16: one pixel short of the full button.
    view->resize(fullButton - 1 + 18, 200);
    TLxSearchPanelLayout l = view->SearchPanelLayout();
    ASSERT_TRUE(l.Visible);
    EXPECT_FALSE(l.DrawButtonText);
    EXPECT_EQ(l.ButtonRect.width(), 20);
    // Room for less than 20 pixels: nothing at all, the background shows.
    view->resize(19 + 18, 200);
    l = view->SearchPanelLayout();
    EXPECT_FALSE(l.Visible);
    const QImage img = Grab();
    // The middle of the client: column 18 of 37, and row 20 + 180 / 2 = 110.
    EXPECT_EQ(QColor(img.pixel(18, 110)), Rgb(view->Color()));
}

TEST_F(CamViewTest, AbortingPanelShowsTheTextAlone)
{
    view->SetVideoSource(source.get());
    view->ViewerSearchCamera(source.get());
    // The search is still on; only the source's aborting state changes, and the layout has to
    // follow it without another call to the view.
    source->SetAborting(true);
    const TLxSearchPanelLayout l = view->SearchPanelLayout();
    ASSERT_TRUE(l.Visible);
    EXPECT_TRUE(l.ButtonRect.isNull());
    EXPECT_FALSE(l.DrawIcon);
    const QFontMetrics fm(view->font());
    const int tw = fm.horizontalAdvance(u"Aborting..."_qs);
    // The panel is twice as wide as its text. A text of 60 pixels would give a panel of 120 with
    // 30 free on each side.
    EXPECT_EQ(l.Panel.width(), 2 * tw);
    EXPECT_EQ(l.TextRect.center().x(), l.Panel.center().x());
    // Drawn: the text is there, no button face.
    const QImage img = Grab();
    int textPixels = 0;
    const QColor info = view->palette().color(QPalette::ToolTipBase);
    for (int y = l.TextRect.y(); y <= l.TextRect.bottom(); ++y)
        for (int x = l.TextRect.x(); x <= l.TextRect.right(); ++x)
            textPixels += QColor(img.pixel(x, y)) != info;
    EXPECT_GT(textPixels, 10);
    // A corner of the panel away from the text still has the panel colour, so no button face was
    // painted over it.
    EXPECT_EQ(QColor(img.pixel(l.Panel.x() + 2, l.Panel.y() + 2)), info);
}

TEST_F(CamViewTest, HidingTheSearchPanel)
{
    view->SetVideoSource(source.get());
    view->ViewerSearchCamera(source.get());
    view->SetShowCameraSearch(false);
    EXPECT_FALSE(view->IsCameraSearchShown());
    view->SetShowCameraSearch(true);
    // The search is announced again after the option is back on, as a source does at the start of
    // a search.
    view->ViewerSearchCamera(source.get());
    EXPECT_TRUE(view->IsCameraSearchShown());
    view->ViewerDoneSearchCamera(source.get(), 0);
    EXPECT_FALSE(view->IsCameraSearchShown());
}

TEST_F(CamViewTest, OwnerCameraSearchReplacesTheAnimation)
{
    int calls = 0;
    view->OnOwnerCameraSearch = [&](TObject*) { ++calls; };
    view->SetVideoSource(source.get());
    view->ViewerSearchCamera(source.get());
    view->ViewerSearchTimer("LXACAMANI_00", "LXACAMANI_201");
    // One call in all: the timer step raises the event, the start of the search doesn't.
    EXPECT_EQ(calls, 1);
}

// Full screen and moves ----------------------------------------------------------

TEST_F(CamViewTest, FullScreenButtonAppearsOnMouseMove)
{
    view->SetAllowFullScreen(true);
    EXPECT_FALSE(view->IsFullScreenButtonVisible());
    QMouseEvent move(QEvent::MouseMove, QPointF(100, 100), view->mapToGlobal(QPointF(100, 100)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &move);
    EXPECT_TRUE(view->IsFullScreenButtonVisible());
    // The button is 30 x 30 and keeps 10 pixels from the right edge and from the caption: x = 560
    // - 10 - 30 = 520, y = 20 + 10 = 30.
    EXPECT_EQ(view->FullScreenButtonRect(), QRect(520, 30, 30, 30));
    const QImage img = Grab();
    // Corner marks in the view colour made lighter; the button's centre stays background.
    const QColor mark = ScaleLightness(Rgb(view->Color()), 1.2);
    // If the lighter colour came out equal to the background, the pixel checks below could not
    // tell a mark from none.
    EXPECT_NE(mark, Rgb(view->Color()));
    EXPECT_EQ(QColor(img.pixel(522, 30)), mark);
    EXPECT_EQ(QColor(img.pixel(535, 45)), Rgb(view->Color()));
}

// The copy is a view of its own with its own registration at the source. It starts with the
// owner's title, source and last frame, and on closing it hands its latest frame back, so the
// owner doesn't fall back to an older picture.
TEST_F(CamViewTest, FullScreenCopyTakesPicturesAndHandsTheLastBack)
{
    view->SetVideoSource(source.get());
    view->SetTitle("Main");
    DeliverAndPaint(SolidPicture(64, 48, 10, 20, 30));
    view->SetFullScreen(true);
    TLxCamView* copy = view->FullScreenView();
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(view->IsFullScreen());
    EXPECT_EQ(copy->Title(), "Main");
    EXPECT_EQ(copy->VideoSource(), source.get());
    EXPECT_EQ(copy->GetLastFrame().Pixel(0, 0), LxPixel(30, 20, 10));
    ASSERT_EQ(source->CamViews().size(), 2u);
    // The copy takes the new pictures (the draw stage skips a full-screen view).
    source->Deliver(SolidPicture(64, 48, 40, 50, 60));
    EXPECT_EQ(copy->GetLastFrame().Pixel(0, 0), LxPixel(60, 50, 40));
    // From here on the copy pointer is stale. The remaining checks go through the owner.
    view->SetFullScreen(false);
    EXPECT_FALSE(view->IsFullScreen());
    EXPECT_EQ(view->FullScreenView(), nullptr);
    EXPECT_EQ(source->CamViews().size(), 1u);
    EXPECT_EQ(view->GetLastFrame().Pixel(0, 0), LxPixel(60, 50, 40));
    SpinFor(20); // the window is disposed of later
}

TEST_F(CamViewTest, EscapeInTheCopyClosesFullScreen)
{
    view->SetVideoSource(source.get());
    view->SetFullScreen(true);
    TLxCamView* copy = view->FullScreenView();
    ASSERT_NE(copy, nullptr);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // The key goes to the copy, which has to pass the wish to close on to its owner; closing also
    // removes the copy from the source's list.
    QApplication::sendEvent(copy, &esc);
    EXPECT_FALSE(view->FullScreen());
    EXPECT_EQ(source->CamViews().size(), 1u);
    SpinFor(20);
}

// The test source offers no way to move a camera. A drag of 60 pixels and an arrow key, which
// would otherwise start a move, must leave the cursor alone and raise no event.
TEST_F(CamViewTest, NoCameraMovesWithoutAMoveMethod)
{
    int begins = 0;
    view->OnBeginMove = [&](TObject*) { ++begins; };
    view->SetVideoSource(source.get());
    EXPECT_FALSE(view->CanMoveCamera());
    const Qt::CursorShape before = view->cursor().shape();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(200, 200), view->mapToGlobal(QPointF(200, 200)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &press);
    // A move has no button of its own, hence NoButton, while the held left button in the next
    // argument makes it a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(260, 200), view->mapToGlobal(QPointF(260, 200)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &move);
    QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &left);
    EXPECT_EQ(view->cursor().shape(), before);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(260, 200), view->mapToGlobal(QPointF(260, 200)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &release);
    EXPECT_EQ(begins, 0);
}

TEST_F(CamViewTest, DrawImageOnTheGuiThreadPaintsAtOnce)
{
    view->SetVideoSource(source.get());
    // Called on the GUI thread, so the picture is painted before the call returns. That is why the
    // checks follow without any spinning.
    view->ViewerDrawImageBMP(source.get(), SolidPicture(64, 48, 7, 8, 9), TGUID{}, 0, true);
    EXPECT_TRUE(Painted());
    EXPECT_EQ(ImgCount(), 1);
}

TEST_F(CamViewTest, OffsetsMoveTheWholeDrawing)
{
    // A container draws the view onto its own canvas at an offset.
    QImage canvas(600, 450, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    {
        QPainter p(&canvas);
        view->DrawView(p, 30, 25);
    }
    // Column 29 is just left of the offset of 30, so nothing may be drawn there.
    EXPECT_EQ(QColor(canvas.pixel(29, 100)), QColor(Qt::black));
    EXPECT_EQ(QColor(canvas.pixel(300, 25 + 5)), Rgb(view->CaptionColor()));
    // In the view's own coordinates this is (6, 30): below the caption and inside the frame line.
    EXPECT_EQ(QColor(canvas.pixel(31 + 5, 25 + 30)), Rgb(view->Color()));
}

} // namespace

namespace {

// Pictures pre-scaled on the picture thread: for multi views (IsLastImage) and
// back-ends whose textures need power-of-two sizes.
class PreScaleTest : public CamViewTest {};

// Stands for a back-end that can't take textures of any size. The false from AnySizeTextures makes
// the view scale pictures to powers of two before they are kept; drawing itself does nothing.
class Pow2Backend : public TLxViewBackend {
public:
    bool DrawFrame(TLxCamView&) override { return true; }
    bool AnySizeTextures() const override { return false; }
    std::string Description() const override { return "power of two"; }
};

TEST_F(PreScaleTest, LastImageViewsStretchIntoThePictureRectangle)
{
    view->SetVideoSource(source.get());
    view->IsLastImage = true;
    DeliverAndPaint(SolidPicture(640, 480, 1, 2, 3));
    TLxMBitmap last = view->GetLastFrame();
    // The stored frame itself has the size of the picture rectangle, 393 * 640 / 480 = 524 by 393,
    // so the scaling was done before painting.
    EXPECT_EQ(QSize(last.Width(), last.Height()), QSize(524, 393));
    // Smaller pictures are stretched up as well.
    DeliverAndPaint(SolidPicture(320, 240, 1, 2, 3));
    last = view->GetLastFrame();
    EXPECT_EQ(QSize(last.Width(), last.Height()), QSize(524, 393));
    EXPECT_EQ(last.Pixel(100, 100), LxPixel(3, 2, 1));
}

// Pictures that arrive in a wrapper are only ever made smaller here: 640 x 480 exceeds 524 x 393
// both ways and is shrunk, while 320 x 240 is kept as it is. The bitmap path in the test above
// stretches the same small picture up.
TEST_F(PreScaleTest, WrapperPicturesShrinkOnlyWhenLargerInBothDirections)
{
    view->SetVideoSource(source.get());
    view->IsLastImage = true;
    TLxImageWrapper jpg;
    jpg.Bitmap() = SolidPicture(640, 480, 1, 2, 3);
    // Runs on a worker thread like a real delivery. The join has to come before the wrapper is
    // filled again, because the thread uses it by reference.
    std::thread([&] { view->ViewerGetImage(source.get(), jpg, TGUID{}, 0, true); }).join();
    ASSERT_TRUE(SpinUntil([&] { return Painted(); }, 5000));
    TLxMBitmap last = view->GetLastFrame();
    EXPECT_EQ(QSize(last.Width(), last.Height()), QSize(524, 393));
    jpg.Bitmap() = SolidPicture(320, 240, 1, 2, 3);
    std::thread([&] { view->ViewerGetImage(source.get(), jpg, TGUID{}, 0, true); }).join();
    ASSERT_TRUE(SpinUntil([&] { return Painted(); }, 5000));
    last = view->GetLastFrame();
    EXPECT_EQ(QSize(last.Width(), last.Height()), QSize(320, 240));
}

TEST_F(PreScaleTest, PowerOfTwoTexturesGetPowerOfTwoPictures)
{
    RegisterViewBackend(TLxMRenderMode::lxmrmOpenGL,
                        [](TLxCamView&) { return TLxViewBackendStart::Started(std::make_unique<Pow2Backend>()); });
    view->SetRenderMode(TLxMRenderMode::lxmrmOpenGL);
    // The factory was needed only for the start above. The view keeps its running back-end, so the
    // standard factories can return at once, and the next line checks that this changed nothing.
    RegisterStandardViewBackends();
    ASSERT_EQ(view->CurRenderMode(), TLxMRenderMode::lxmrmOpenGL);
    view->SetVideoSource(source.get());
    DeliverAndPaint(SolidPicture(640, 480, 1, 2, 3));
    // Picture rectangle 524 x 393 -> 512 x 256.
    const TLxMBitmap last = view->GetLastFrame();
    // Each side goes down to the nearest power of two that fits: 524 gives 512, and 393 gives 256
    // because 512 would be too large.
    EXPECT_EQ(QSize(last.Width(), last.Height()), QSize(512, 256));
}

TEST_F(CamViewTest, AutoSizeFollowsThePictureSize)
{
    view->SetVideoSource(source.get());
    view->SetAutoSize(true);
    DeliverAndPaint(SolidPicture(320, 240, 1, 2, 3));
    // The picture size becomes the size of the whole control, caption included. The resize comes
    // through the event loop, so it may follow the paint.
    EXPECT_TRUE(SpinUntil([&] { return view->size() == QSize(320, 240); }, 2000))
        << view->width() << "x" << view->height();
}

// The handler gets the view's canvas and can refuse the picture through its last argument. The
// view still draws the margins around the place where the picture would be.
TEST_F(CamViewTest, PaintEventMayDrawThePictureItself)
{
    view->SetVideoSource(source.get());
    int calls = 0;
    view->OnPaint = [&](TObject* sender, TBitmap* frame, TCanvas* canvas, bool& canDrawFrame) {
        ++calls;
        EXPECT_EQ(sender, static_cast<TObject*>(view.get()));
        EXPECT_NE(frame, nullptr);
        canvas->Painter().fillRect(QRect(100, 100, 10, 10), Qt::magenta);
        // Leaves the picture to the handler; with true the view would draw it as well.
        canDrawFrame = false;
    };
    DeliverAndPaint(SolidPicture(640, 480, 200, 10, 10));
    EXPECT_GE(calls, 1);
    const QImage img = Grab();
    EXPECT_EQ(QColor(img.pixel(105, 105)), QColor(Qt::magenta));
    // The picture itself was left to the handler: the margins are still filled.
    EXPECT_EQ(QColor(img.pixel(9, 200)), Rgb(view->Color()));
    // Drawn onto a blank canvas, the picture area keeps what was there.
    QImage canvas(560, 413, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    {
        QPainter p(&canvas);
        view->DrawView(p);
    }
    // Black here shows that the picture area was really skipped and not filled with the view
    // colour. The grab above can't show that, as it has no known content underneath.
    EXPECT_EQ(QColor(canvas.pixel(300, 300)), QColor(Qt::black));
    EXPECT_EQ(QColor(canvas.pixel(105, 105)), QColor(Qt::magenta));
}

// The handler draws nothing, yet the wait inside DeliverAndPaint ends. An update left to the owner
// therefore counts as painted and the next picture can be taken.
TEST_F(CamViewTest, OwnerDrawReplacesTheWholeUpdate)
{
    int calls = 0;
    view->OnOwnerDraw = [&](TObject*) { ++calls; };
    view->SetVideoSource(source.get());
    DeliverAndPaint(SolidPicture(64, 48, 1, 2, 3));
    EXPECT_GE(calls, 1);
}

TEST_F(CamViewTest, StreamEndShowsTheBackgroundAgain)
{
    view->SetVideoSource(source.get());
    DeliverAndPaint(SolidPicture(640, 480, 200, 10, 10));
    EXPECT_EQ(QColor(Grab().pixel(300, 200)), QColor(200, 10, 10));
    // Ends the stream while the source stays attached. The view has to stop showing the frame even
    // though it remembers last frames by default.
    view->ViewerDoneVideoStream(source.get(), 0);
    EXPECT_EQ(QColor(Grab().pixel(300, 200)), Rgb(view->Color()));
}

} // namespace

namespace {

// No events are processed between the start of the search and the click, so the panel hasn't been
// on screen. The button's place has to come from the layout, not from something left behind by a
// paint.
TEST_F(CamViewTest, AbortButtonAnswersBeforeThePanelWasPainted)
{
    view->SetVideoSource(source.get());
    view->ViewerSearchCamera(source.get());
    const QPointF at = QRectF(view->SearchPanelLayout().ButtonRect).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, view->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(view.get(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, view->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(view.get(), &release);
    EXPECT_EQ(source->AbortCalls, 1);
    // A click beside the button aborts nothing.
    const QPointF beside(5, 30);
    QMouseEvent press2(QEvent::MouseButtonPress, beside, view->mapToGlobal(beside), Qt::LeftButton, Qt::LeftButton,
                       Qt::NoModifier);
    QApplication::sendEvent(view.get(), &press2);
    QMouseEvent release2(QEvent::MouseButtonRelease, beside, view->mapToGlobal(beside), Qt::LeftButton,
                         Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &release2);
    // The count stays at 1 from the first click. The point (5, 30) is in the client area but off
    // the button.
    EXPECT_EQ(source->AbortCalls, 1);
}

} // namespace
