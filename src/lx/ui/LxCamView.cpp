/*
 * Shows the pictures of a video source in a Qt widget, together with a caption, a camera search
 * panel and a full-screen button. Picture threads enter through AcceptPicture, which copies one
 * picture into FLastFrame under FCriticalSection, sets isViewerImage and refuses more pictures
 * while that mark stands. A posted WM_LXVIEWREPAINT message then leads to RenderFrame on the GUI
 * thread, which draws through the back-end or through paintEvent. Picture threads do not ask the
 * widget for its geometry; they read copies that the GUI thread refreshes under the same lock.
 * Calls into the source and the owner's clearing event are made with that lock released.
 */
#include "lx/ui/LxCamView.h"
#include "lx/ui/LxControlProps.h"

#include "lx/codec/LxImg.h"
#include "lx/source/LxCamera.h"
#include "lx/source/LxMediaSource.h"
#include "lx/ui/LxFullScreenWindow.h"
#include "lx/ui/LxViewBackend.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QTimer>

#include <cmath>
#include <mutex>

namespace {

QFont DefaultCaptionFont()
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    return font;
}

bool SameTextNoCase(const std::string& a, const std::string& b)
{
    // AcceptPicture compares GUID texts with this, so a GUID typed in lower case matches the same
    // one in upper case.
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Creation and settings

TLxCamView::TLxCamView(QWidget* parent, TLxComponent* AOwner) : QWidget(parent), TLxComponent(AOwner)
{
    // The view stays locked until its message window and shared geometry exist, because painting
    // before that would work on half-built state.
    FLocked = true;
    InstallQtStyledColors();
    FCaptionFont = DefaultCaptionFont();
    // With these two attributes Qt no longer erases the background before a paint, which avoids
    // flicker but obliges the drawing code to cover the whole area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // Without tracking, Qt reports mouse moves only while a button is held, and neither the abort
    // button nor the full-screen button would react to hovering.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    resize(50, 50);

    // The timer checks once a second whether the mouse has rested for 3000 ms, so the full-screen
    // button disappears roughly 3 to 4 seconds after the last move. The view is the timer's parent
    // and deletes it.
    FFullScreenTimer = new QTimer(this);
    FFullScreenTimer->setInterval(1000);
    connect(FFullScreenTimer, &QTimer::timeout, this, [this] {
        if (GetTick() - FLastMouseMoveTick >= 3000) {
            FFullScreenTimer->stop();
            FFullScreenVisible = false;
            FFSBtnHot = false;
            update();
        }
    });

    // The view's window: the relay delivers its repaint message here.
    FHandle = AllocateWindowHandle();
    // Pictures accepted on other threads are drawn through this handler. PostRepaint only posts to
    // FHandle, and the painting happens when the message arrives here.
    GlobalMessaging().RegisterMessageHandler(FHandle, WM_LXVIEWREPAINT, [this](TMessage&) { LxRepaintFrame(); });
    {
        // Picture threads may not query a QWidget, so they work with these copies. Whatever
        // changes the client rectangle has to refresh both under this lock, or pictures would be
        // scaled for the old size.
        std::lock_guard lock(FCriticalSection);
        FClientRectShared = ClientRect();
        FPixelRatioShared = devicePixelRatioF();
    }
    FLocked = false;
}

TLxCamView::~TLxCamView()
{
    FLocked = true;
    // The full-screen window goes first, while the view is still whole: closing it copies the last
    // frame back, which takes FCriticalSection, so the lock must not be held here.
    CloseFullScreen();
    {
        // Setting the flag under the lock means that a picture thread inside AcceptPicture either
        // finishes first or sees the flag at its second test.
        std::lock_guard lock(FCriticalSection);
        FDestroying = true;
    }
    // No picture thread reaches the view once it has left the source's list.
    SetVideoSource(nullptr);
    // The watch's callback captures this view, so its timer must be ended before the members go.
    StopFrameWatch();
    // At program end the messaging system can be gone before the view, hence the null test instead
    // of GlobalMessaging().
    if (TMessagingSystem* relay = GlobalMessagingIfAlive())
        relay->UnRegister(FHandle);
    std::lock_guard lock(FCriticalSection);
    FBackend.reset();
}

const TLxClassInfo& TLxCamView::StaticClassInfo()
{
    static const TLxClassInfo info = [] {
        // Created by a form reader, a view sits in its owner's widget.
        TLxClassInfo i("TLxCamView", &TLxComponent::StaticClassInfo(), [](TLxComponent* AOwner) -> TLxComponent* {
            // An owner that is not a widget makes the cast give null, and the view then becomes a
            // window of its own without a parent.
            return new TLxCamView(dynamic_cast<QWidget*>(AOwner), AOwner);
        });
        using V = TLxCamView;
        TLxPropertyRegistrar<V> r(i);
        RegisterControlProperties(r);
        // Writing IsInFocus as true takes the keyboard focus; writing false does nothing, because
        // there is no other widget to hand the focus to.
        r.String("VideoSource", &V::VideoSourceName, &V::SetVideoSourceName)
            .String("CaptionFontName", &V::CaptionFontName, &V::SetCaptionFontName)
            .Integer("CaptionFontHeight", &V::CaptionFontHeight, &V::SetCaptionFontHeight, 0)
            .Boolean("IsInFocus", &V::IsInFocus, [](V& v, bool f) { if (f) v.setFocus(); }, false)
            .Integer("Color", &V::Color, &V::SetColor, cLxViewColor)
            .Boolean("ShowCaption", &V::ShowCaption, &V::SetShowCaption, true)
            .Integer("CaptionHeight", &V::CaptionHeight, &V::SetCaptionHeight, 20)
            .Set("CaptionParts", &V::CaptionParts, &V::SetCaptionParts, TLxCameraCaptionParts::All())
            .String("Title", &V::Title, &V::SetTitle)
            .Integer("CaptionColor", &V::CaptionColor, &V::SetCaptionColor, cLxCaptionColor)
            .Boolean("ShowFrameRect", &V::ShowFrameRect, &V::SetShowFrameRect, true)
            .Integer("FocusLineColor", &V::FocusLineColor, &V::SetFocusLineColor, cLxFocusLineColor)
            .Integer("HoverLineColor", &V::HoverLineColor, &V::SetHoverLineColor, cLxHoverLineColor)
            .Enum("ViewMode", &V::ViewMode, &V::SetViewMode, TLxCamViewMode::vvmAspect)
            .Enum("RenderMode", &V::RenderMode, &V::SetRenderMode, TLxMRenderMode::lxmrmSoftware)
            .Boolean("RememberLastFrame", &V::RememberLastFrame, &V::SetRememberLastFrame, true)
            .Boolean("AllowEmptyGUID", &V::AllowEmptyGUID, &V::SetAllowEmptyGUID, true)
            .String("GUIDFrom", &V::GUIDFrom, &V::SetGUIDFrom)
            .Integer("IndexFrom", &V::IndexFrom, &V::SetIndexFrom, 0)
            .Enum("CamMoveMode", &V::CamMoveMode, &V::SetCamMoveMode, TLxCamMoveMode::vcmmDrag)
            .Boolean("UseOptimalVideoResolution", &V::UseOptimalVideoResolution, &V::SetUseOptimalVideoResolution,
                     false)
            .Boolean("ShowCameraSearch", &V::ShowCameraSearch, &V::SetShowCameraSearch, true)
            .Integer("SearchPanelColor", &V::SearchPanelColor, &V::SetSearchPanelColor, clNone)
            .Integer("SearchPanelTextColor", &V::SearchPanelTextColor, &V::SetSearchPanelTextColor, clNone)
            .Enum("IconStyle", &V::IconStyle, &V::SetIconStyle, TLxMIconStyle::lxisClassic)
            .Enum("Language", &V::Language, &V::SetLanguage, TLxMLanguage::lxmlEnglish)
            .Boolean("AllowFullScreen", &V::AllowFullScreen, &V::SetAllowFullScreen, false)
            .Boolean("AutoSize", &V::AutoSize, &V::SetAutoSize, false);
        return i;
    }();
    return info;
}

LX_REGISTER_COMPONENT_CLASS(TLxCamView);

// Turns the stored source name into a source through the owner. An empty name or a missing owner
// leaves the view without one; a name that matches nothing, or a component that is not a video
// source, raises ELyxoraError.
void TLxCamView::Loaded()
{
    if (FVideoSourceName.empty() || !Owner()) return;
    auto* source = dynamic_cast<TLxVideoSource*>(Owner()->FindComponent(FVideoSourceName));
    if (!source) throw ELyxoraError("no video source named '" + FVideoSourceName + "'");
    SetVideoSource(source);
}

std::string TLxCamView::VideoSourceName() const
{
    const TLxVideoSource* source = VideoSource();
    // A connected source answers with its present name, so a renamed source is reported correctly;
    // the stored text serves only while none is connected.
    return source ? source->Name() : FVideoSourceName;
}

void TLxCamView::SetCaptionFontName(const std::string& Value)
{
    QFont f = FCaptionFont;
    f.setFamily(QString::fromStdString(Value));
    SetCaptionFont(f);
}

void TLxCamView::SetCaptionFontHeight(int Value)
{
    QFont f = FCaptionFont;
    // The sign is ignored, so 11 and -11 both give 11 pixels. Zero leaves the font as it is, and
    // SetCaptionFont then finds no change.
    if (Value != 0) f.setPixelSize(Value < 0 ? -Value : Value);
    SetCaptionFont(f);
}

void TLxCamView::Assign(const TLxCamView& Source)
{
    // While the view is locked the setters below store their values without painting, and
    // EndUpdate asks for a single repaint at the end.
    BeginUpdate();
    SetColor(Source.Color());
    SetFontColor(Source.FontColor());
    setFont(Source.font());
    SetCaptionFont(Source.CaptionFont());
    SetCaptionFontColor(Source.CaptionFontColor());
    SetShowCaption(Source.ShowCaption());
    SetCaptionHeight(Source.CaptionHeight());
    SetCaptionParts(Source.CaptionParts());
    SetTitle(Source.Title());
    SetCaptionColor(Source.CaptionColor());
    SetShowFrameRect(Source.ShowFrameRect());
    SetFocusLineColor(Source.FocusLineColor());
    SetHoverLineColor(Source.HoverLineColor());
    SetViewMode(Source.ViewMode());
    SetRenderMode(Source.RenderMode());
    SetRememberLastFrame(Source.RememberLastFrame());
    SetAllowEmptyGUID(Source.AllowEmptyGUID());
    SetGUIDFrom(Source.GUIDFrom());
    SetIndexFrom(Source.IndexFrom());
    SetCamMoveMode(Source.CamMoveMode());
    SetUseOptimalVideoResolution(Source.UseOptimalVideoResolution());
    SetShowCameraSearch(Source.ShowCameraSearch());
    SetSearchPanelColor(Source.SearchPanelColor());
    SetSearchPanelTextColor(Source.SearchPanelTextColor());
    SetIconStyle(Source.IconStyle());
    SetLanguage(Source.Language());
    SetAllowFullScreen(Source.AllowFullScreen());
    SetAutoSize(Source.AutoSize());
    OnClick = Source.OnClick;
    OnDblClick = Source.OnDblClick;
    OnChangeFocus = Source.OnChangeFocus;
    OnPaint = Source.OnPaint;
    OnMultiPaint = Source.OnMultiPaint;
    OnOwnerDraw = Source.OnOwnerDraw;
    OnOwnerCameraSearch = Source.OnOwnerCameraSearch;
    OnMouseEnter = Source.OnMouseEnter;
    OnMouseLeave = Source.OnMouseLeave;
    OnBeginMove = Source.OnBeginMove;
    OnEndMove = Source.OnEndMove;
    OnButtonAbortClick = Source.OnButtonAbortClick;
    // The source comes last because pictures can arrive as soon as the view is registered, and
    // AcceptPicture judges them by the GUID, index and size settings copied above.
    SetVideoSource(Source.VideoSource());
    EndUpdate();
}

namespace {
// Stores Value and repaints when it changed.
template <typename T>
bool Change(T& field, const T& value)
{
    // The repaint itself is left to the caller, which makes it when this returns true. An equal
    // value returns false and costs no paint.
    if (field == value)
        return false;
    field = value;
    return true;
}
} // namespace

void TLxCamView::SetColor(TColor Value)
{
    if (Change(FColor, Value) && !Locked())
        update();
}

void TLxCamView::SetFontColor(TColor Value)
{
    if (Change(FFontColor, Value) && !Locked())
        update();
}

void TLxCamView::SetCaptionFont(const QFont& Value)
{
    if (Change(FCaptionFont, Value))
        ViewerRepaint();
}

void TLxCamView::SetCaptionFontColor(TColor Value)
{
    if (Change(FCaptionFontColor, Value))
        ViewerRepaint();
}

void TLxCamView::SetShowCaption(bool Value)
{
    if (!Change(FShowCaption, Value))
        return;
    {
        // The caption takes its height from the client rectangle, so picture threads need the new
        // rectangle before they scale the next picture.
        std::lock_guard lock(FCriticalSection);
        FClientRectShared = ClientRect();
        FPixelRatioShared = devicePixelRatioF();
    }
    ViewerRepaint();
}

void TLxCamView::SetCaptionHeight(int Value)
{
    // Heights under 10 are raised before the comparison: a value of 4 is stored as 10, and setting
    // 4 again changes nothing.
    if (!Change(FCaptionHeight, std::max(Value, 10)))
        return;
    {
        std::lock_guard lock(FCriticalSection);
        FClientRectShared = ClientRect();
        FPixelRatioShared = devicePixelRatioF();
    }
    ViewerRepaint();
}

void TLxCamView::SetCaptionParts(TLxCameraCaptionParts Value)
{
    if (Change(FCaptionParts, Value))
        ViewerRepaint();
}

void TLxCamView::SetTitle(const std::string& Value)
{
    if (Change(FTitle, Value))
        ViewerRepaint();
}

void TLxCamView::SetCaptionColor(TColor Value)
{
    if (Change(FCaptionColor, Value) && !Locked())
        update();
}

void TLxCamView::SetShowFrameRect(bool Value)
{
    if (Change(FShowFrameRect, Value))
        ViewerRepaint();
}

void TLxCamView::SetFocusLineColor(TColor Value)
{
    if (Change(FFocusLineColor, Value) && !Locked())
        update();
}

void TLxCamView::SetHoverLineColor(TColor Value)
{
    if (Change(FHoverLineColor, Value) && !Locked())
        update();
}

void TLxCamView::SetViewMode(TLxCamViewMode Value)
{
    // The exchange is atomic because picture threads read the mode without waiting for the GUI
    // thread; the old value it returns tells whether a repaint is due.
    if (FViewMode.exchange(Value) != Value && !Locked())
        update();
}

std::string TLxCamView::GUIDFrom() const
{
    // AcceptPicture reads this string on picture threads, so both reading and writing it take the
    // lock.
    std::lock_guard lock(FCriticalSection);
    return FGUIDFrom;
}

void TLxCamView::SetGUIDFrom(const std::string& Value)
{
    std::lock_guard lock(FCriticalSection);
    FGUIDFrom = Value;
}

void TLxCamView::SetShowCameraSearch(bool Value)
{
    if (!Change(FShowCameraSearch, Value))
        return;
    // Besides removing the panel from the screen this lets pictures in again, since AcceptPicture
    // refuses them while the flag is set.
    if (!Value)
        FPnlCameraSearch = false;
    if (!Locked())
        update();
}

void TLxCamView::SetSearchPanelColor(TColor Value)
{
    if (Change(FSearchPanelColor, Value) && !Locked())
        update();
}

void TLxCamView::SetSearchPanelTextColor(TColor Value)
{
    if (Change(FSearchPanelTextColor, Value) && !Locked())
        update();
}

void TLxCamView::SetIconStyle(TLxMIconStyle Value)
{
    if (Change(FIconStyle, Value) && !Locked())
        update();
}

void TLxCamView::SetLanguage(TLxMLanguage Value)
{
    if (!Change(FLanguage, Value))
        return;
    // Drawn at once.
    if (!Locked() && isVisible())
        repaint();
}

void TLxCamView::SetAllowFullScreen(bool Value)
{
    // Withdrawing the permission hides a button that is showing, but a full-screen window that is
    // already open stays open.
    FAllowFullScreen = Value;
    if (!Value && FFullScreenVisible) {
        FFullScreenVisible = false;
        update();
    }
}

void TLxCamView::SetLocked(bool Value)
{
    FLocked = Value;
}

void TLxCamView::BeginUpdate()
{
    // The lock is a flag and not a count: the first EndUpdate releases it, however many
    // BeginUpdate calls came before, so pairs must not be nested.
    FLocked = true;
}

void TLxCamView::EndUpdate()
{
    FLocked = false;
    RepaintBG = true;
    // The repaint is unconditional because the setters called under the lock skipped theirs and
    // left no trace of it.
    update();
}

void TLxCamView::LockFocus()
{
    FCanFocus = false;
    update();
}

void TLxCamView::UnlockFocus()
{
    FCanFocus = true;
    update();
}

// ---------------------------------------------------------------------------
// Geometry

int TLxCamView::Dpi() const
{
    const int dpi = logicalDpiX();
    // Sizes are scaled by this value, so a screen that reports no resolution counts as 96 dpi
    // instead of shrinking everything to nothing.
    return dpi > 0 ? dpi : 96;
}

QRect TLxCamView::ClientRect() const
{
    return ClientRectOf(size(), FShowCaption, FCaptionHeight, Dpi());
}

QRect TLxCamView::CaptionRect() const
{
    if (!FShowCaption)
        return {};
    // The caption is the strip above the client rectangle: if that starts at y = 20, the caption
    // covers rows 0 to 19 over the full width.
    return {0, 0, width(), ClientRect().y()};
}

QRect TLxCamView::FrameRect() const
{
    // The lock keeps width and height from the same picture, as picture threads write both. The
    // live widget size is read too, so this belongs to the GUI thread; picture threads use
    // FClientRectShared.
    std::lock_guard lock(FCriticalSection);
    return PictureRect(FViewMode.load(), ClientRect(), OldImageWidth, OldImageHeight);
}

QRect TLxCamView::FullScreenButtonRect() const
{
    return ::FullScreenButtonRect(ClientRect(), Dpi());
}

// ---------------------------------------------------------------------------
// The video source

void TLxCamView::SetVideoSource(TLxVideoSource* Value)
{
    // The old source is left before the new one is stored, and the new one is stored before the
    // view registers with it, because AcceptPicture refuses pictures while FVideoSource is null.
    TLxVideoSource* old = FVideoSource.load();
    if (old == Value)
        return;
    // Registration takes the source's display lock: the view lock is not held here.
    if (old != nullptr) {
        try {
            old->UnRegisterCamView(this);
        } catch (const EAssertionFailed&) {
            // Already gone from the list: nothing to undo.
        }
    }
    FVideoSource = Value;
    if (Value != nullptr && !FDestroying)
        Value->RegisterCamView(this);
    // During destruction only the unregistering above matters; the owner gets no clearing event
    // from a view that is going away.
    if (FDestroying)
        return;
    TLxCamera* camera = Camera();
    {
        std::lock_guard lock(FCriticalSection);
        isImage = camera != nullptr && camera->IsVideoPlaying();
    }
    FPnlCameraSearch = false;
    // A camera that is being searched for shows the panel at once.
    if (camera != nullptr && camera->Searching()) {
        // Returning here loses nothing, because ViewerSearchCamera clears the last frame and
        // raises the event itself.
        ViewerSearchCamera(camera);
        return;
    }
    ClearLastFrame(true);
}

void TLxCamView::Notification(TObject* AComponent, bool Removing)
{
    // Removal of any component may be reported here; ViewerSourceDestroyed compares the address
    // and ignores all but the current source.
    if (Removing)
        ViewerSourceDestroyed(AComponent);
}

void TLxCamView::ViewerSourceDestroyed(TObject* Sender)
{
    // Inside the source's destructor: nothing here may reach the source.
    {
        // Pictures of other senders read the source under this lock (SourceAborting).
        std::lock_guard lock(FCriticalSection);
        if (Sender == nullptr || Sender != static_cast<TObject*>(FVideoSource.load()))
            return;
        // The pointer is cleared instead of calling SetVideoSource(nullptr), which would call
        // UnRegisterCamView on a source already being destroyed.
        FVideoSource = nullptr;
        isImage = false;
        isViewerImage = 0;
        FLastFrame.SetSize(0, 0);
    }
    FPnlCameraSearch = false;
    if (FDestroying)
        return;
    if (!Locked())
        update();
    // The owner hears of it once the source has gone, not from inside its destructor.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The view is the context object of this queued call, so Qt drops the call if the view
            // is deleted before the event loop reaches it.
            if (OnClearLastFrame && !FDestroying)
                OnClearLastFrame(this);
        },
        Qt::QueuedConnection);
}

bool TLxCamView::SourceAborting() const
{
    // AcceptPicture calls this with FCriticalSection held. ViewerSourceDestroyed needs the same
    // lock to clear the pointer, so it waits until the check is over.
    TLxVideoSource* source = FVideoSource.load();
    return source != nullptr && source->Aborting();
}

TLxCamera* TLxCamView::Camera() const
{
    // Null means either no source or a source that is not a camera; code that must tell the two
    // apart tests FVideoSource first, as CaptionSource does.
    return dynamic_cast<TLxCamera*>(FVideoSource.load());
}

TLxCaptionSource TLxCamView::CaptionSource() const
{
    // The result has three forms: the default value without a source, the kind Other for a source
    // that is not a camera, and a filled-in copy of the camera's data.
    TLxCaptionSource s;
    if (FVideoSource.load() == nullptr)
        return s;
    TLxCamera* camera = Camera();
    if (camera == nullptr) {
        s.Kind = TLxCaptionSource::TKind::Other;
        return s;
    }
    s.Kind = TLxCaptionSource::TKind::Camera;
    s.DeviceType = camera->DeviceType();
    s.FilePlaying = camera->IsFilePlaying();
    s.PlayingFileName = QString::fromStdString(camera->Filename());
    s.URL = QString::fromStdString(camera->URL());
    s.CameraHost = QString::fromStdString(camera->CameraHost());
    s.CameraPort = camera->CameraPort();
    s.Alias = QString::fromStdString(camera->Alias());
    s.SourceFileName = QString::fromStdString(camera->SourceFileName());
    return s;
}

void TLxCamView::SetUseOptimalVideoResolution(bool Value)
{
    FUseOptimalVideoResolution = Value;
    RequestOptimalResolution();
}

void TLxCamView::RequestOptimalResolution()
{
    // Only cameras choose a resolution; other sources deliver what they have.
    TLxCamera* camera = Camera();
    if (!FUseOptimalVideoResolution || camera == nullptr || camera->IsFilePlaying() || FDestroying)
        return;
    // The wanted resolution follows the area the picture really covers, without the borders around
    // it, and so depends on the view mode and the last picture's proportions.
    const QRect r = FrameRect();
    const TLxVideoResolution wanted = GetOptimalVideoResolution(r.width(), r.height());
    // This runs on each resize and stream start, so the camera is only touched when the choice
    // differs from what it already has.
    if (camera->VideoResolution() != wanted)
        camera->SetVideoResolution(wanted);
}

bool TLxCamView::CanMoveCamera() const
{
    // Moving needs a playing camera whose model offers the move method; no camera
    // model catalogue of move methods exists, so no source qualifies.
    return false;
}

// ---------------------------------------------------------------------------
// Picture acceptance (picture threads)

TLxCamView::TAccept TLxCamView::AcceptPicture(const TLxMBitmap& bmp, const TGUID& AGUID, uint16_t AVideoIndex,
                                              bool IsCamera, bool StretchAlways, bool WrapperPicture)
{
    // The previous picture has not been painted yet: drop this one.
    if (FDestroying || isViewerImage.load() >= 1)
        return TAccept::Rejected;
    // The test above runs without the lock to turn surplus pictures away cheaply. FDestroying is
    // tested again because the destructor may have set it while this thread waited.
    std::lock_guard lock(FCriticalSection);
    if (FDestroying || FHandle == 0 || FVideoSource.load() == nullptr || FPnlCameraSearch)
        return TAccept::Rejected;
    // The filter applies only to sources other than cameras, and only when empty GUIDs are not
    // allowed. Then the picture must carry a GUID equal to FGUIDFrom and the index FIndexFrom:
    // with index 0 wanted, index 1 of the same sender is refused. With AllowEmptyGUID on, neither
    // GUID nor index is looked at.
    if (!IsCamera && !FAllowEmptyGUID) {
        if (IsEmptyGUID(AGUID) || !SameTextNoCase(GUIDToAnsi(AGUID), FGUIDFrom) || AVideoIndex != FIndexFrom)
            return TAccept::Rejected;
    }
    if (SourceAborting())
        return TAccept::Rejected;
    if (bmp.IsEmpty())
        return TAccept::Rejected;

    const int pw = bmp.Width();
    const int ph = bmp.Height();
    // The comparison must come before the old sizes are overwritten below, so that a stream of
    // equal pictures asks for one resize and not one per picture. The resize is queued because
    // widgets may only be changed on the GUI thread.
    if ((!isImage || pw != OldImageWidth || ph != OldImageHeight) && FAutoSize) {
        QMetaObject::invokeMethod(this, [this, pw, ph] { resize(pw, ph); }, Qt::QueuedConnection);
    }
    isImage = true;
    OldImageWidth = pw;
    OldImageHeight = ph;
    // Without the watch nothing would notice that pictures have stopped coming, and the last one
    // would stay although it is not to be remembered.
    if (!FRememberLastFrame)
        StartFrameWatch();

    const QRect r = PictureRect(FViewMode.load(), FClientRectShared, pw, ph);
    int w = r.width();
    int h = r.height();
    const bool backendPow2 = FBackend != nullptr;
    if (backendPow2) {
        w = PowerOfTwoSize(w);
        h = PowerOfTwoSize(h);
    }
    // Scaling is done here, on the picture thread, only when IsLastImage asks for it or the
    // back-end cannot take textures of any size; otherwise the painter gets the picture in its own
    // size.
    const bool preScale = IsLastImage.load() || (FBackend != nullptr && !FBackend->AnySizeTextures());
    // Suppose the target is 320 x 240. Without StretchAlways a 640 x 480 picture is shrunk, while
    // 200 x 150 is copied as it is, and so is 640 x 200 because only its width is larger. With
    // StretchAlways the 200 x 150 picture is enlarged too, since both sides differ.
    const bool differs = StretchAlways ? (w != pw && h != ph) : (pw > w && ph > h);
    if (preScale && differs && w > 0 && h > 0) {
        FLastFrame.SetSize(w, h);
        TLxMBitmap& src = const_cast<TLxMBitmap&>(bmp); // StretchDraw only reads its source
        FLastFrame.StretchDraw(TRect{0, 0, w, h}, src);
    } else {
        // SetSize has to come first: the copy writes GetLength() bytes and relies on a destination
        // of the same dimensions having room for them.
        FLastFrame.SetSize(pw, ph);
        std::copy_n(bmp.Data(), static_cast<std::size_t>(bmp.GetLength()), FLastFrame.Data());
    }

    FPnlCameraSearch = false;
    isViewerImage = 1;
    // Counts pictures since the last tick of the frame watch; ViewerWaitVideoFrame takes zero to
    // mean that the stream has stopped.
    ++imgCount;
    // A wrapper picture does not set NewFrame while the repaint for an earlier wrapper picture is
    // still under way, which FThreadWorkingStatus = 1 shows.
    if (!WrapperPicture || FThreadWorkingStatus.load() == 0)
        NewFrame = true;
    return TAccept::Accepted;
}

// Tells a sender the size, in device pixels, to which a picture of PicW x PicH may be scaled
// beforehand. False means that no size is wanted, because the view adapts to the picture, shows it
// unscaled or has no area; W and H are then left untouched.
bool TLxCamView::WantedPictureSize(int PicW, int PicH, int& W, int& H) const
{
    const TLxCamViewMode mode = FViewMode.load();
    if (FAutoSize.load() || mode == TLxCamViewMode::vvmNormal || mode == TLxCamViewMode::vvmCenter)
        return false;
    std::lock_guard lock(FCriticalSection);
    if (FDestroying || FHandle == 0)
        return false;
    const QRect r = PictureRect(mode, FClientRectShared, PicW, PicH);
    if (r.width() <= 0 || r.height() <= 0)
        return false;
    // Rounding up keeps the picture from falling a pixel short of the area: 301 logical pixels at
    // a ratio of 1.5 are 451.5, so 452 are asked for.
    W = static_cast<int>(std::ceil(r.width() * FPixelRatioShared));
    H = static_cast<int>(std::ceil(r.height() * FPixelRatioShared));
    // A back-end that takes only power-of-two textures gets the picture scaled to one.
    if (FBackend != nullptr && !FBackend->AnySizeTextures()) {
        W = PowerOfTwoSize(W);
        H = PowerOfTwoSize(H);
    }
    return true;
}

void TLxCamView::ViewerGetImageBMP(TObject*, const TLxMBitmap& bmp, const TGUID& AGUID, uint16_t AVideoIndex,
                                   bool IsCamera)
{
    if (AcceptPicture(bmp, AGUID, AVideoIndex, IsCamera, true, false) == TAccept::Accepted)
        PostRepaint();
}

void TLxCamView::ViewerGetImage(TObject*, const TLxImageWrapper& Jpg, const TGUID& AGUID, uint16_t AVideoIndex,
                                bool IsCamera)
{
    // The wrapper's bitmap is only read here.
    const TLxMBitmap& bmp = const_cast<TLxImageWrapper&>(Jpg).Bitmap();
    if (AcceptPicture(bmp, AGUID, AVideoIndex, IsCamera, false, true) == TAccept::Accepted) {
        // Set before the post, because LxRepaintFrame resets it to 0. In the opposite order the
        // reset could run first, and the status would then stay at 1.
        FThreadWorkingStatus = 1;
        PostRepaint();
    }
}

void TLxCamView::ViewerDrawImageBMP(TObject*, const TLxMBitmap& bmp, const TGUID& AGUID, uint16_t AVideoIndex,
                                    bool IsCamera)
{
    if (AcceptPicture(bmp, AGUID, AVideoIndex, IsCamera, true, false) != TAccept::Accepted)
        return;
    // A locked view keeps the accepted picture in FLastFrame but does not draw it from here.
    if (Locked())
        return;
    // On the GUI thread the picture is drawn before this call returns; from other threads it takes
    // the way through the message window.
    if (IsMainThread())
        RenderFrame();
    else
        PostRepaint(); // widgets paint on the GUI thread only
}

void TLxCamView::PostRepaint()
{
    GlobalMessaging().PostMessage(FHandle, WM_LXVIEWREPAINT, 0, 0);
}

// ---------------------------------------------------------------------------
// Painting (GUI thread)

void TLxCamView::LxRepaintFrame()
{
    if (!Locked() && !FDestroying)
        RenderFrame();
    // Reset even when nothing was drawn, or later wrapper pictures would no longer set NewFrame.
    FThreadWorkingStatus = 0;
}

void TLxCamView::RenderFrame()
{
    if (Locked() || FDestroying)
        return;
    // The counter is compared at the end to find out whether any paint took place during this
    // call.
    const int before = FPaintCount;
    // The owner's paint handlers need the widget's own paint event, so drawing straight through
    // the back-end is possible only when none of them is set.
    if (FBackend && !OnOwnerDraw && !OnPaint && !OnMultiPaint) {
        // The back-end's surface covers the view: no widget paint is needed.
        std::lock_guard lock(FCriticalSection);
        if (FBackend && !IsMultiView) {
            ++FPaintCount;
            // Only a picture still waiting to be shown counts towards the frame rate; drawing the
            // same one again does not.
            if (isImage && isViewerImage.load() > 0)
                UpdateFPS(1, _FPS);
            // A back-end that could not draw returns false, and the widget paint below takes over.
            if (DrawBackendFrame())
                return;
        }
    }
    // Unlike update(), repaint() paints before it returns, so the counter is already right for the
    // comparison below. The lock taken above has been released by now, as paintEvent takes it
    // again.
    if (isVisible() && updatesEnabled())
        repaint();
    // A view that cannot paint now (hidden) still takes the next picture.
    if (FPaintCount == before)
        isViewerImage = 0;
}

void TLxCamView::SetStatusText(const QString& Value)
{
    if (Value == FStatusText)
        return;
    FStatusText = Value;
    PostRepaint();
}

void TLxCamView::ViewerRepaint()
{
    if (Locked() || FDestroying)
        return;
    // update() only schedules a paint, so several settings changed in a row are covered by one.
    update();
}

void TLxCamView::paintEvent(QPaintEvent* event)
{
    if (Locked() || FDestroying)
        return;
    QPainter p(this);
    // ViewerSearchTimer sets this flag around its repaint of the panel. The clip keeps the rest of
    // the view as it was, which saves drawing the whole view for each step of the animation.
    if (FPanelOnlyPaint && !FBackend) {
        std::lock_guard lock(FCriticalSection);
        p.setClipRect(event->rect());
        DrawSearchPanel(p, 0, 0);
        return;
    }
    RepaintBG = true;
    // Held for the whole drawing, so that a picture thread cannot replace FLastFrame or its size
    // halfway through.
    std::lock_guard lock(FCriticalSection);
    DrawView(p, 0, 0);
}

void TLxCamView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    {
        std::lock_guard lock(FCriticalSection);
        FClientRectShared = ClientRect();
        FPixelRatioShared = devicePixelRatioF();
        if (FBackend)
            FBackend->Resize(*this);
    }
    // Called after the lock is released, because it calls into the camera and FrameRect takes the
    // lock itself.
    RequestOptimalResolution();
    if (!Locked() && !FDestroying)
        update();
}

double TLxCamView::FPS()
{
    std::lock_guard lock(FCriticalSection);
    return UpdateFPS(0, _FPS);
}

// ---------------------------------------------------------------------------
// Back-end choice

void TLxCamView::ShutdownBackend()
{
    // The caller holds FCriticalSection. Without a back-end the view draws in software, and the
    // current mode is set to match.
    FBackend.reset();
    FCurRenderMode = TLxMRenderMode::lxmrmSoftware;
}

void TLxCamView::SetRenderMode(TLxMRenderMode Value)
{
    if (Value == FRenderMode)
        return;
    {
        // Picture threads ask FBackend about its texture sizes under this lock, so the exchange
        // must happen under it as a whole. The old back-end is released before another is started
        // for the same widget.
        std::lock_guard lock(FCriticalSection);
        ShutdownBackend();
        StartBackend(ViewBackendOrder(Value));
    }
    ViewerRepaint();
}

// ---------------------------------------------------------------------------
// Clearing and the frame watch

void TLxCamView::ClearLastFrame(bool IsCallEvent)
{
    if (FDestroying)
        return;
    {
        std::lock_guard lock(FCriticalSection);
        isImage = false;
        // Resetting the mark is essential: the picture it stood for has just been thrown away, and
        // AcceptPicture would otherwise refuse the next one.
        isViewerImage = 0;
        FLastFrame.SetSize(0, 0);
    }
    if (!Locked())
        update();
    // Raised with the lock released, so that the handler may call back into the view without
    // holding up picture threads.
    if (IsCallEvent && OnClearLastFrame)
        OnClearLastFrame(this);
}

// Differs from ClearLastFrame in that FLastFrame keeps its pixels and no event is raised. The
// back-end clears its surface only when no OnClearLastFrame handler is set.
void TLxCamView::ClearBackground()
{
    if (FDestroying)
        return;
    {
        std::lock_guard lock(FCriticalSection);
        isImage = false;
        isViewerImage = 0;
        if (!OnClearLastFrame && FBackend)
            FBackend->ClearBackground(*this);
    }
    if (!Locked())
        update();
}

bool TLxCamView::IsVideoPresent() const
{
    std::lock_guard lock(FCriticalSection);
    return isImage || imgCount.load() > 0;
}

TLxMBitmap TLxCamView::GetLastFrame() const
{
    std::lock_guard lock(FCriticalSection);
    return FLastFrame;
}

void TLxCamView::AssignLastFrame(const TLxCamView& AView)
{
    if (&AView == this)
        return;
    bool srcImage = false;
    int srcW = 0;
    int srcH = 0;
    TLxMBitmap frame;
    {
        // The two locks are taken one after the other and never together, with the frame carried
        // across in a local variable. Two views copying from each other at the same moment
        // therefore cannot block each other.
        std::lock_guard lock(AView.FCriticalSection);
        frame = AView.FLastFrame;
        srcImage = AView.isImage;
        srcW = AView.OldImageWidth;
        srcH = AView.OldImageHeight;
    }
    {
        std::lock_guard lock(FCriticalSection);
        FLastFrame = std::move(frame);
        isImage = srcImage;
        OldImageWidth = srcW;
        OldImageHeight = srcH;
    }
    imgCount = AView.imgCount.load();
    NewFrame = AView.NewFrame.load();
    FTxtCameraSearch = AView.FTxtCameraSearch;
    if (!Locked())
        update();
}

void TLxCamView::GetLastImageInfo(bool& AIsImage, int& AImgCount, int& AIsViewerImage, int& AOldImageWidth,
                                  int& AOldImageHeight) const
{
    // One lock around all five values makes them describe the same picture, since AcceptPicture
    // changes them under it as well.
    std::lock_guard lock(FCriticalSection);
    AIsImage = isImage;
    AImgCount = imgCount.load();
    AIsViewerImage = isViewerImage.load();
    AOldImageWidth = OldImageWidth;
    AOldImageHeight = OldImageHeight;
}

void TLxCamView::StartFrameWatch()
{
    // Any thread; the timer itself ticks on the GUI thread.
    if (FDestroying || FRememberLastFrame || FFrameWatchTimer.load() != 0)
        return;
    const TLxTimerId id = AddMainTimer(cLxFrameWatchInterval, [this] { ViewerWaitVideoFrame(); });
    // The exception reaches whoever started the watch, which is a picture thread when the call
    // comes from AcceptPicture.
    if (id == 0)
        throw ELyxoraError("Timer creation failed");
    // Two picture threads can both find no timer and each create one. The first stores its id; the
    // second finds the field no longer 0 and ends its own timer, so one watch remains.
    TLxTimerId expected = 0;
    if (!FFrameWatchTimer.compare_exchange_strong(expected, id))
        KillMainTimer(id); // another thread started it first
}

void TLxCamView::StopFrameWatch()
{
    // The exchange hands the id to a single caller, so a timer is not ended twice when two calls
    // meet.
    const TLxTimerId id = FFrameWatchTimer.exchange(0);
    if (id != 0)
        KillMainTimer(id);
}

void TLxCamView::ViewerWaitVideoFrame()
{
    // The count covers one interval. After 5 pictures it goes back to 0 and the watch continues;
    // if none follow by the next tick, the watch stops and the view is cleared. The next accepted
    // picture starts the watch again.
    const int count = imgCount.load();
    if (count == 0)
        StopFrameWatch();
    // RememberLastFrame may have been switched on since the watch began; the picture then stays.
    if (FRememberLastFrame)
        return;
    {
        std::lock_guard lock(FCriticalSection);
        isImage = count > 0;
    }
    imgCount = 0;
    if (count == 0)
        ClearLastFrame(true);
}

// ---------------------------------------------------------------------------
// Stream and search notifications (GUI thread)

void TLxCamView::ViewerBeginVideoStream(TObject* Sender)
{
    // In a multi-view the handler replaces the normal reaction completely: nothing is cleared and
    // no resolution is requested.
    if (IsMultiView && OnMultiBeginVideoStream) {
        OnMultiBeginVideoStream(Sender);
        return;
    }
    ClearLastFrame(true);
    RequestOptimalResolution();
}

void TLxCamView::ViewerDoneVideoStream(TObject*, int32_t)
{
    LastIcoFrame.clear();
    LastAniFrame2.clear();
    {
        std::lock_guard lock(FCriticalSection);
        // Only the flag is reset; FLastFrame keeps its pixels and no clearing event is raised,
        // unlike in ClearLastFrame.
        isImage = false;
    }
    ViewerRepaint();
}

void TLxCamView::ViewerSearchCamera(TObject*)
{
    if (FDestroying)
        return;
    ClearLastFrame(true);
    // The text shows host and port, such as "cam1:80", or the host alone when the port is 0.
    // Without a host the former text stays.
    if (TLxCamera* camera = Camera(); camera != nullptr && !camera->CameraHost().empty()) {
        QString host = QString::fromStdString(camera->CameraHost());
        if (camera->CameraPort() != 0)
            host += u':' + QString::number(camera->CameraPort());
        FTxtCameraSearch = LocalizedTextFormat(FLanguage, lxtxtAccessingCamera, host);
    }
    // From here until the flag is reset AcceptPicture refuses pictures, so the panel is not
    // painted over. With ShowCameraSearch off, no panel appears and pictures are not held back.
    FPnlCameraSearch = FShowCameraSearch;
    ViewerRepaint();
}

void TLxCamView::ViewerDoneSearchCamera(TObject*, int32_t)
{
    FPnlCameraSearch = false;
    ClearLastFrame(true);
}

void TLxCamView::ViewerSearchTimer(const std::string& FrameIco, const std::string& Frame2)
{
    if (FDestroying)
        return;
    // The animation steps are stored before any test, so an owner who draws the search display in
    // the handler below finds the current ones.
    LastIcoFrame = QString::fromStdString(FrameIco);
    LastAniFrame2 = QString::fromStdString(Frame2);
    if (OnOwnerCameraSearch) {
        OnOwnerCameraSearch(this);
        return;
    }
    if (!FPnlCameraSearch || Locked() || !isVisible())
        return;
    // Only the panel is drawn again, not the whole view.
    const TLxSearchPanelLayout layout = SearchPanelLayout();
    if (!layout.Visible)
        return;
    // The flag may only be up during this one repaint. It works because repaint() paints at once;
    // with update() the flag would be down again before the paint event came.
    FPanelOnlyPaint = true;
    repaint(layout.Panel);
    FPanelOnlyPaint = false;
}

void TLxCamView::ViewerDoneControl(TObject* Sender, int32_t Status)
{
    if (OnEndMove)
        OnEndMove(Sender, Status);
    if (FMoveDirections.Any())
        StartCameraMove();
}

// ---------------------------------------------------------------------------
// Focus, hover, mouse and keys

void TLxCamView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // Qt delivers focus changes through their own handlers, so they are passed on to changeEvent,
    // which treats focus and window activation in one place.
    changeEvent(event);
}

void TLxCamView::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    changeEvent(event);
}

void TLxCamView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut &&
        event->type() != QEvent::ActivationChange)
        return;
    const bool inFocus = hasFocus();
    // One change can arrive as both a focus and an activation event; comparing with the stored
    // state raises OnChangeFocus once. The state is stored before the handler runs, so the handler
    // reads the new value.
    const bool changed = inFocus != FIsInFocus;
    FIsInFocus = inFocus;
    if (changed && OnChangeFocus)
        OnChangeFocus(this);
    StopCameraMove();
    update();
}

void TLxCamView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    FHover = true;
    update();
    if (OnMouseEnter)
        OnMouseEnter(this);
}

void TLxCamView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    FHover = false;
    FbtnAbortHot = false;
    // Leaving the view also forgets a press on the abort button, so a later release cannot abort
    // the source.
    FbtnAbortClick = false;
    FFSBtnHot = false;
    if (!FMoveDirections.Any())
        unsetCursor();
    update();
    if (OnMouseLeave)
        OnMouseLeave(this);
}

QPoint TLxCamView::MoveReference(QPoint) const
{
    if (FCamMoveMode == TLxCamMoveMode::vcmmToCursor)
        return ClientRect().center();
    return FDragOrigin;
}

void TLxCamView::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    const QPoint pos = event->position().toPoint();
    if (FPnlCameraSearch)
        FBtnAbortRect = SearchPanelLayout().ButtonRect; // the panel's layout now, drawn or not
    if (event->button() == Qt::LeftButton) {
        if (FPnlCameraSearch && FBtnAbortRect.contains(pos)) {
            // The press only arms the button; the source is aborted on release, and only if the
            // mouse is still over the button.
            FbtnAbortClick = true;
            update();
            return;
        }
        // The full-screen button acts on release. Returning here keeps the press from being
        // recorded as the start of a drag.
        if (FFullScreenVisible && FFSBtnRect.contains(pos))
            return;
        FLeftDown = true;
        FDragOrigin = pos;
    }
    if (CanMoveCamera()) {
        if (FCamMoveMode == TLxCamMoveMode::vcmmToCursor) {
            // The radius is half of 45 percent of the client width, in whole pixels: a width of
            // 400 gives 180 and then 90.
            const int radius = (ClientRect().width() * 45 / 100) / 2;
            UpdateMoveDirections(MoveDirectionsAt(pos, MoveReference(pos), radius));
        }
    }
    QWidget::mousePressEvent(event);
}

void TLxCamView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (FPnlCameraSearch) {
        FBtnAbortRect = SearchPanelLayout().ButtonRect;
        const bool hot = FBtnAbortRect.contains(pos);
        // Moves arrive in quick succession, so only a change of the hover state repaints, and then
        // just the button.
        if (hot != FbtnAbortHot) {
            FbtnAbortHot = hot;
            update(FBtnAbortRect);
        }
    }
    if (FAllowFullScreen) {
        ShowFullScreenButton();
        const bool hot = FFSBtnRect.contains(pos);
        if (hot != FFSBtnHot) {
            FFSBtnHot = hot;
            // Four pixels more on each side are repainted along with the button.
            update(FFSBtnRect.adjusted(-4, -4, 4, 4));
        }
    }
    if (CanMoveCamera()) {
        if (FCamMoveMode == TLxCamMoveMode::vcmmDrag && FLeftDown)
            UpdateMoveDirections(MoveDirectionsAt(pos, FDragOrigin, 0));
        UpdateMoveCursor();
    }
    QWidget::mouseMoveEvent(event);
}

void TLxCamView::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        FLeftDown = false;
        if (FbtnAbortClick) {
            FbtnAbortClick = false;
            update();
            // The search may have ended between press and release, so the panel is tested again; a
            // release elsewhere merely cancels the press. In every case the release is used up
            // here and does not count as a click on the view.
            if (FPnlCameraSearch && FBtnAbortRect.contains(pos)) {
                if (TLxVideoSource* source = FVideoSource.load())
                    source->Abort();
                if (OnButtonAbortClick)
                    OnButtonAbortClick(this);
            }
            return;
        }
        if (FFullScreenVisible && FFSBtnRect.contains(pos)) {
            // Both the original with its window open and the full-screen copy count as full
            // screen, so the same button leads back from either.
            SetFullScreen(!(FFullScreen || FIsFullScreenCopy));
            return;
        }
    }
    StopCameraMove();
    // A release outside the view after a press inside it is not a click.
    if (event->button() == Qt::LeftButton && rect().contains(pos) && OnClick)
        OnClick(this);
    QWidget::mouseReleaseEvent(event);
}

void TLxCamView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (OnDblClick)
        OnDblClick(this);
    QWidget::mouseDoubleClickEvent(event);
}

void TLxCamView::keyPressEvent(QKeyEvent* event)
{
    // Escape is taken only in the full-screen copy; an ordinary view passes it on, so that a
    // dialog around it can still use the key.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && FIsFullScreenCopy) {
        if (FFullScreenWindow)
            FFullScreenWindow->close();
        else if (auto* w = window(); w != this)
            w->close();
        return;
    }
    if (CanMoveCamera() && !event->isAutoRepeat()) {
        TLxMoveDirections d = FMoveDirections;
        switch (event->key()) {
        case Qt::Key_Left: d.Left = true; break;
        case Qt::Key_Up: d.Up = true; break;
        case Qt::Key_Right: d.Right = true; break;
        case Qt::Key_Down: d.Down = true; break;
        case Qt::Key_Space: d.Center = true; break;
        default: break;
        }
        UpdateMoveDirections(d);
    }
    QWidget::keyPressEvent(event);
}

void TLxCamView::keyReleaseEvent(QKeyEvent* event)
{
    // While a key is held down, Qt may report repeated releases marked as auto-repeat; only the
    // real release ends a movement.
    if (!event->isAutoRepeat())
        StopCameraMove();
    QWidget::keyReleaseEvent(event);
}

void TLxCamView::UpdateMoveDirections(const TLxMoveDirections& d)
{
    if (d == FMoveDirections)
        return;
    StopCameraMove();
    FMoveDirections = d;
    StartCameraMove();
    UpdateMoveCursor();
}

void TLxCamView::StartCameraMove()
{
    // The camera's move operations belong to camera administration; a camera that
    // offers no move method is never asked (CanMoveCamera).
    if (!CanMoveCamera())
        FMoveDirections = {};
}

void TLxCamView::StopCameraMove()
{
    const bool wasMoving = FMoveDirections.Any();
    FMoveDirections = {};
    if (wasMoving && CanMoveCamera() && OnBeginMove)
        OnBeginMove(static_cast<TLxComponent*>(FVideoSource.load()));
    UpdateMoveCursor();
}

void TLxCamView::UpdateMoveCursor()
{
    if (!CanMoveCamera()) {
        return;
    }
    const int number = MoveCursorNumber(FMoveDirections);
    if (number == 0)
        unsetCursor();
    else
        setCursor(TLxViewPictures::Instance().Cursor(number));
}

// ---------------------------------------------------------------------------
// Full screen

void TLxCamView::ShowFullScreenButton()
{
    // Each mouse move renews this time. The running timer is not restarted, since its callback
    // compares against the time stored here.
    FLastMouseMoveTick = GetTick();
    if (!FFullScreenVisible) {
        FFullScreenVisible = true;
        update();
    }
    if (!FFullScreenTimer->isActive())
        FFullScreenTimer->start();
}

void TLxCamView::SetFullScreen(bool Value)
{
    // A full-screen copy can only be closed; a request to open another full-screen window from it
    // is ignored.
    if (FIsFullScreenCopy) {
        // The copy's button closes its window.
        if (!Value && FFullScreenWindow)
            FFullScreenWindow->close();
        return;
    }
    if (Value == FFullScreen)
        return;
    if (Value)
        OpenFullScreen();
    else
        CloseFullScreen();
}

TLxCamView* TLxCamView::FullScreenView() const
{
    return FFullScreenWindow ? FFullScreenWindow->View() : nullptr;
}

void TLxCamView::OpenFullScreen()
{
    FFullScreen = true;
    FFullScreenWindow = new TLxFullScreenWindow(this);
    FFullScreenActive = true;
    FFullScreenWindow->ShowOver(window());
}

void TLxCamView::CloseFullScreen()
{
    if (!FFullScreen)
        return;
    // The flag and the window pointer are reset before the window is closed, so a call that comes
    // back here from close() returns at once and closes nothing twice.
    FFullScreen = false;
    if (FFullScreenWindow) {
        TLxFullScreenWindow* w = FFullScreenWindow;
        FFullScreenWindow = nullptr;
        if (TLxCamView* copy = w->View()) {
            // The original takes over the copy's last picture, so it has something to show before
            // the next one arrives.
            AssignLastFrame(*copy);
            // The copy leaves the source's list before its window closes, so no more pictures are
            // sent to a view about to be deleted.
            copy->SetVideoSource(nullptr);
        }
        w->DetachOrigin();
        w->close();
        // The call may come from an event of this very window, such as a click on the copy's
        // button, so deletion waits until the event loop runs again.
        w->deleteLater();
    }
    FFullScreenActive = false;
    if (!FDestroying)
        update();
}
