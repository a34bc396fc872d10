/*
 * Draws a camera view with fixed-function OpenGL and decides at start whether that works here.
 * StartOpenGLBackend creates the back-end and runs Start, which makes the context, picks the
 * texture target and must pass the test picture before the object is handed out. After that
 * DrawFrame makes the context current, sets the state for the view's size, clears, uploads and
 * draws the layers back to front, and swaps. The drawing helpers share the context and the
 * textures, and need the context current and SetParam done before them. Quit undoes whatever part
 * of Start was reached.
 */
#include "lx/ui/LxOpenGL.h"

#include "lx/ui/LxCamView.h"
#include "lx/ui/LxViewSurface.h"

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions_1_1>
#include <QOpenGLVersionFunctionsFactory>
#include <QPointer>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <memory>

namespace {

// Names of OpenGL 1.2 and the rectangle-texture extension, which the 1.1 headers
// may lack.
constexpr GLenum cTextureRectangle = 0x84F5;
constexpr GLenum cMaxRectangleTextureSize = 0x84F8;
constexpr GLenum cBGRA = 0x80E1;
constexpr GLenum cClampToEdge = 0x812F;

// Read once in Start, so a new value reaches only back-ends started later; 0 or less means no
// extra limit.
std::atomic<int> gTextureLimit{0};

// Smallest power of two not below n: 480 gives 512, 512 stays 512, and 0 or 1 gives 1. DrawPicture
// scales a picture down to FMaxSide before it asks, so the doubling stays far from overflow.
int NextPowerOfTwo(int n)
{
    int p = 1;
    while (p < n)
        p *= 2;
    return p;
}

// All fields: GUI thread only, used under the view's lock (the view calls in with it).
class TLxOpenGLBackend : public TLxViewBackend
{
  public:
    ~TLxOpenGLBackend() override { Quit(); }

    TLxViewBackendStart Start(TLxCamView& view);
    bool DrawFrame(TLxCamView& view) override;
    void Resize(TLxCamView& view) override;
    void ClearBackground(TLxCamView& view) override;
    bool AnySizeTextures() const override { return FAnySize; }
    std::string Description() const override
    {
        return FAnySize ? "OpenGL, rectangle textures" : "OpenGL, power-of-two textures";
    }

  private:
    // The view's textures.
    enum TTexture
    {
        texPicture,
        texText,
        texCaption,
        texSearch,
        texButton,
        texCount
    };
    // Stays 0 x 0 with rectangle textures, which are allocated anew on each upload; the
    // power-of-two path compares and sets it.
    struct TTextureSize
    {
        int Width = 0; // as allocated
        int Height = 0;
        bool Alpha = false;
    };

    void Quit();
    // SetParamOpenGL: viewport, projection and state for a w x h surface.
    void SetParam(int w, int h);
    void Clear(TColor color);
    // Uploads img in full and draws it into r; alpha pictures are blended.
    void DrawPicture(TTexture tex, const QImage& img, const QRect& r);
    void DrawFrameLine(const QRect& client, TColor color);
    // Draws a test picture into a framebuffer and reads it back.
    bool ProveOnTestPicture(std::string& why);

    // Owned here, but a child of the top-level window, which deletes it when its own
    // native window goes: hence the guarded pointer.
    QPointer<TLxViewSurface> FSurface;
    std::unique_ptr<QOpenGLContext> FContext;
    // Comes from FContext and is valid only as long as that lives; not deleted here.
    QOpenGLFunctions_1_1* FGL = nullptr;
    bool FAnySize = false;
    GLenum FTarget = GL_TEXTURE_2D;
    int FMaxSide = 0;
    std::array<GLuint, texCount> FTex{};
    std::array<TTextureSize, texCount> FTexSize{};
    bool FHaveTextures = false;
};

TLxViewBackendStart TLxOpenGLBackend::Start(TLxCamView& view)
{
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return TLxViewBackendStart::NotAvailable("platform " + platform.toStdString() + " shows no windows");
    FContext = std::make_unique<QOpenGLContext>();
    if (!FContext->create())
        return TLxViewBackendStart::NotAvailable("no OpenGL context on platform " + platform.toStdString());
    // The drawing here relies on glBegin and GL_QUADS, which OpenGL ES does not have.
    if (FContext->isOpenGLES()) return TLxViewBackendStart::NotAvailable("OpenGL ES only");
    FSurface = new TLxViewSurface(view, QSurface::OpenGLSurface);
    if (!FContext->makeCurrent(FSurface.data()))
        return TLxViewBackendStart::Failed("cannot make the context current on the view's window");
    FGL = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_1_1>(FContext.get());
    if (FGL == nullptr || !FGL->initializeOpenGLFunctions())
        return TLxViewBackendStart::NotAvailable("no OpenGL 1.1 functions");

    // Lower-cased, as the original test reads the extension string.
    FAnySize = FContext->hasExtension(QByteArrayLiteral("GL_ARB_texture_rectangle"));
    FTarget = FAnySize ? cTextureRectangle : GL_TEXTURE_2D;
    GLint maxSide = 0;
    FGL->glGetIntegerv(FAnySize ? cMaxRectangleTextureSize : GL_MAX_TEXTURE_SIZE, &maxSide);
    // A query that writes nothing leaves 0; the floor of 64 keeps the side DrawPicture scales to
    // above zero. The limit set by SetOpenGLTextureLimit comes after it and may go lower: 4096
    // with a limit of 32 gives 32.
    FMaxSide = std::max<int>(maxSide, 64);
    if (gTextureLimit > 0) FMaxSide = std::min(FMaxSide, gTextureLimit.load());

    FGL->glGenTextures(texCount, FTex.data());
    FHaveTextures = true;
    for (GLuint t : FTex) {
        FGL->glBindTexture(FTarget, t);
        // The default minifying filter wants mipmaps, but only level 0 is uploaded; with that
        // filter a GL_TEXTURE_2D texture would be incomplete and not be drawn from.
        FGL->glTexParameteri(FTarget, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        FGL->glTexParameteri(FTarget, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // Clamped, not repeated: a scaled picture's edge must not blend with the
        // opposite edge (or with a power-of-two texture's padding).
        FGL->glTexParameteri(FTarget, GL_TEXTURE_WRAP_S, cClampToEdge);
        FGL->glTexParameteri(FTarget, GL_TEXTURE_WRAP_T, cClampToEdge);
    }
    std::string why;
    if (!ProveOnTestPicture(why)) return TLxViewBackendStart::Failed(why);
    FContext->doneCurrent();
    TLxCamView* target = &view;
    FSurface->OnExposed = [target] { target->RedrawBackend(); };
    TLxViewBackendStart ok;
    // Backend stays empty: StartOpenGLBackend owns the object and puts it in the answer.
    ok.Kind = TLxViewBackendStart::TKind::Started;
    return ok;
}

// Runs the real drawing path into a 16 x 8 framebuffer at one texel per pixel, so linear filtering
// must give back the exact colours. It also notices an OpenGL error left over from Start, since
// glGetError reports errors recorded earlier.
bool TLxOpenGLBackend::ProveOnTestPicture(std::string& why)
{
    if (!QOpenGLFramebufferObject::hasOpenGLFramebufferObjects()) {
        // Nothing to read back into: errors alone decide.
        const GLenum e = FGL->glGetError();
        if (e != GL_NO_ERROR) why = "OpenGL error " + std::to_string(e);
        return e == GL_NO_ERROR;
    }
    constexpr int w = 16;
    constexpr int h = 8;
    QImage test(w, h, QImage::Format_RGB32);
    // No two pixels have the same colour, so a shifted, flipped or channel-swapped picture shows
    // up: pixel (3, 2) is red 48, green 64, blue 231.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            test.setPixel(x, y, qRgb(x * 16, y * 32, 255 - x * 8));
    QOpenGLFramebufferObject fbo(w, h);
    if (!fbo.isValid() || !fbo.bind()) {
        why = "no framebuffer for the test picture";
        return false;
    }
    SetParam(w, h);
    Clear(0);
    DrawPicture(texPicture, test, QRect(0, 0, w, h));
    FGL->glFinish();
    // toImage turns the framebuffer's bottom-up rows over, so row 0 is the top row, matching
    // SetParam's projection.
    const QImage back = fbo.toImage();
    fbo.release();
    const GLenum e = FGL->glGetError();
    if (e != GL_NO_ERROR) {
        why = "OpenGL error " + std::to_string(e) + " on the test picture";
        return false;
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((back.pixel(x, y) & 0xFFFFFF) != (test.pixel(x, y) & 0xFFFFFF)) {
                why = "the test picture came back different at " + std::to_string(x) + "," +
                      std::to_string(y) + ": " + std::to_string(back.pixel(x, y)) + " for " +
                      std::to_string(test.pixel(x, y));
                return false;
            }
    return true;
}

void TLxOpenGLBackend::SetParam(int w, int h)
{
    FGL->glViewport(0, 0, w, h);
    FGL->glMatrixMode(GL_PROJECTION);
    FGL->glLoadIdentity();
    // y from 0 at the top to h at the bottom.
    FGL->glOrtho(0, w, h, 0, -1, 1);
    FGL->glMatrixMode(GL_MODELVIEW);
    FGL->glLoadIdentity();
    FGL->glDisable(GL_DEPTH_TEST);
    FGL->glDisable(GL_BLEND);
    // The rectangle target is unknown to drivers without the extension.
    if (FAnySize) FGL->glDisable(GL_TEXTURE_2D);
    FGL->glEnable(FTarget);
    // GL_REPLACE takes the texture's colours as they are, so the current colour set by
    // DrawFrameLine cannot tint a picture.
    FGL->glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    FGL->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

void TLxOpenGLBackend::Clear(TColor color)
{
    const QColor c = color == clNone ? QColor(Qt::black) : ToQColor(color);
    FGL->glClearColor(c.redF(), c.greenF(), c.blueF(), 1.0f);
    FGL->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void TLxOpenGLBackend::DrawPicture(TTexture tex, const QImage& picture, const QRect& r)
{
    if (picture.isNull() || r.isEmpty()) return;
    // Scaling may change the proportions, 4000 x 1000 under a limit of 2048 becoming 2048 x 1000;
    // the quad still covers r, so the picture does not look squeezed.
    QImage img = picture;
    // Past the driver's limit the texture would stay empty: scale down first.
    if (img.width() > FMaxSide || img.height() > FMaxSide)
        img = img.scaled(std::min(img.width(), FMaxSide), std::min(img.height(), FMaxSide),
                         Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const bool alpha = img.hasAlphaChannel();
    const int w = img.width();
    const int h = img.height();
    FGL->glBindTexture(FTarget, FTex[tex]);
    TTextureSize& size = FTexSize[tex];
    float s1 = static_cast<float>(w);
    float t1 = static_cast<float>(h);
    const GLint internal = alpha ? GL_RGBA : GL_RGB;
    if (FAnySize) {
        // Rows are read w * 4 bytes apart, in byte order blue, green, red, alpha, so the picture
        // must have 32 bits per pixel and no gap between rows. Texture coordinates are in texels
        // here, hence s1 = w and t1 = h.
        FGL->glTexImage2D(FTarget, 0, internal, w, h, 0, cBGRA, GL_UNSIGNED_BYTE, img.constBits());
    } else {
        // Power-of-two texture; the picture fills its top-left part.
        const int tw = NextPowerOfTwo(w);
        const int th = NextPowerOfTwo(h);
        // Storage is made only when the size or alpha changes: 640 x 480 and then 600 x 400 both
        // fit 1024 x 512.
        if (size.Width != tw || size.Height != th || size.Alpha != alpha) {
            FGL->glTexImage2D(FTarget, 0, internal, tw, th, 0, cBGRA, GL_UNSIGNED_BYTE, nullptr);
            size = {tw, th, alpha};
        }
        FGL->glTexSubImage2D(FTarget, 0, 0, 0, w, h, cBGRA, GL_UNSIGNED_BYTE, img.constBits());
        // For 640 x 480 in 1024 x 512 this gives 0.625 and 0.9375, so the unused part is left out.
        s1 = static_cast<float>(w) / static_cast<float>(tw);
        t1 = static_cast<float>(h) / static_cast<float>(th);
    }
    // Colours already multiplied by alpha are added to what remains of the background: 128 with
    // alpha 128 over 200 gives 128 + 200 * 127 / 255, about 228.
    if (alpha) {
        FGL->glEnable(GL_BLEND);
        FGL->glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA); // premultiplied
    }
    // Edges, not last pixels: x 10 with width 5 ends at 15, while QRect::right() would give 14 and
    // lose a column.
    const auto left = static_cast<GLfloat>(r.x());
    const auto top = static_cast<GLfloat>(r.y());
    const auto right = static_cast<GLfloat>(r.x() + r.width());
    const auto bottom = static_cast<GLfloat>(r.y() + r.height());
    FGL->glBegin(GL_QUADS);
    FGL->glTexCoord2f(0, 0);
    FGL->glVertex2f(left, top);
    FGL->glTexCoord2f(s1, 0);
    FGL->glVertex2f(right, top);
    FGL->glTexCoord2f(s1, t1);
    FGL->glVertex2f(right, bottom);
    FGL->glTexCoord2f(0, t1);
    FGL->glVertex2f(left, bottom);
    FGL->glEnd();
    if (alpha) FGL->glDisable(GL_BLEND);
}

void TLxOpenGLBackend::DrawFrameLine(const QRect& c, TColor color)
{
    if (color == clNone || c.width() <= 0 || c.height() <= 0) return;
    // One-pixel quads on exactly the pixels of the software line.
    const QColor q = ToQColor(color);
    const auto l = static_cast<GLfloat>(c.x());
    const auto t = static_cast<GLfloat>(c.y());
    const auto r = static_cast<GLfloat>(c.x() + c.width());
    const auto b = static_cast<GLfloat>(c.y() + c.height());
    // With the texture target on, GL_REPLACE would hide the line's colour.
    FGL->glDisable(FTarget);
    FGL->glColor3ub(static_cast<GLubyte>(q.red()), static_cast<GLubyte>(q.green()),
                    static_cast<GLubyte>(q.blue()));
    FGL->glBegin(GL_QUADS);
    // Top, bottom, left and right line as {x1, y1, x2, y2}. For 100 x 50 at (0, 0) they are (0,
    // 0)-(100, 1), (0, 49)-(100, 50), (0, 0)-(1, 50) and (99, 0)-(100, 50); the corners are
    // painted twice, which changes nothing without blending.
    const GLfloat quads[4][4] = {{l, t, r, t + 1}, {l, b - 1, r, b}, {l, t, l + 1, b}, {r - 1, t, r, b}};
    for (const auto& q4 : quads) {
        FGL->glVertex2f(q4[0], q4[1]);
        FGL->glVertex2f(q4[2], q4[1]);
        FGL->glVertex2f(q4[2], q4[3]);
        FGL->glVertex2f(q4[0], q4[3]);
    }
    FGL->glEnd();
    FGL->glColor3ub(255, 255, 255);
    FGL->glEnable(FTarget);
}

bool TLxOpenGLBackend::DrawFrame(TLxCamView& view)
{
    if (!FSurface) {
        FError = "the view's window is gone";
        return false;
    }
    // After the top-level's native window came again, the context draws into our
    // window made again under it.
    FSurface->FollowParent();
    if (!FSurface->isExposed()) return true; // hidden or minimised: nothing to show
    const TLxCamView::TLayers l = view.Layers();
    if (l.Size.isEmpty()) return true;
    if (!FContext->makeCurrent(FSurface.data())) {
        FError = "cannot make the context current";
        return false;
    }
    SetParam(l.Size.width(), l.Size.height());
    // Margins and the area of a picture not drawn (software fills only visible colours).
    Clear(l.Color);
    if (l.IsImage) {
        if (l.DrawPicture) {
            const TLxMBitmap& f = *l.Frame;
            // Wraps the frame's memory without copying it, so the frame must stay unchanged until
            // the upload returns; the view's lock, held by the caller, covers that time.
            const QImage frame(reinterpret_cast<const uchar*>(f.Data()), f.Width(), f.Height(),
                               f.BytesPerLine(), QImage::Format_RGB32);
            DrawPicture(texPicture, frame, l.Picture);
        }
    } else {
        DrawPicture(texText, view.TextPicture(), l.Client);
    }
    // The overlays in the software order: search panel, frame line, caption bar,
    // full-screen button.
    QRect at;
    // The call gives the place in at along with the picture; a null picture or an empty at makes
    // DrawPicture skip that overlay.
    const QImage search = view.SearchPicture(at);
    DrawPicture(texSearch, search, at);
    DrawFrameLine(l.Client, l.LineColor);
    const QImage caption = view.CaptionPicture(at);
    DrawPicture(texCaption, caption, at);
    const QImage button = view.FullScreenButtonPicture(at);
    DrawPicture(texButton, button, at);
    FContext->swapBuffers(FSurface.data());
    const GLenum e = FGL->glGetError();
    if (e != GL_NO_ERROR) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%04X", e);
        FError = std::string("OpenGL error ") + code;
        return false;
    }
    return true;
}

// Only the surface follows here; the next DrawFrame sets the viewport from the view's size.
void TLxOpenGLBackend::Resize(TLxCamView&)
{
    if (FSurface) FSurface->Follow();
}

// Shows the bare background colour without overlays. There is no result to return, so a failed
// makeCurrent is passed over here and reported by DrawFrame when it meets one.
void TLxOpenGLBackend::ClearBackground(TLxCamView& view)
{
    if (!FSurface || !FSurface->isExposed() || !FContext->makeCurrent(FSurface.data())) return;
    SetParam(view.width(), view.height());
    Clear(view.Color());
    FContext->swapBuffers(FSurface.data());
}

void TLxOpenGLBackend::Quit()
{
    if (FContext && FSurface && FHaveTextures && FContext->makeCurrent(FSurface.data())) {
        FGL->glDeleteTextures(texCount, FTex.data());
        FContext->doneCurrent();
    }
    FHaveTextures = false;
    // The context goes first, while the surface it was current on still exists. If the top-level
    // window has already deleted the surface, the guarded pointer is null and the delete does
    // nothing.
    FContext.reset();
    delete FSurface.data();
}

} // namespace

TLxViewBackendStart StartOpenGLBackend(TLxCamView& view)
{
    // When Start does not succeed, leaving this function destroys the half-built back-end, and its
    // destructor releases what was made.
    auto backend = std::make_unique<TLxOpenGLBackend>();
    TLxViewBackendStart s = backend->Start(view);
    if (s.Kind != TLxViewBackendStart::TKind::Started) return s;
    return TLxViewBackendStart::Started(std::move(backend));
}

void SetOpenGLTextureLimit(int side)
{
    gTextureLimit = side;
}
