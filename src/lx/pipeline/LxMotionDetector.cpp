/*
 * Compares two pictures pixel by pixel and reports the changed areas as rectangles. DetectChanges
 * drives the chain: it optionally reduces both pictures, then BuildMask flags pixels,
 * LabelAndFirstMerge turns flags into rectangles in bd, FilterAndWiden copies the large enough
 * ones to the result list, and MergeTouching joins neighbours. ScaleBack and RememberOldRects
 * finish the result in full-picture coordinates and add the areas of the previous call. The steps
 * share FW, FH and the member vectors, so they work only in this order. A rectangle merged away
 * stays in the list as a void entry.
 */
#include "lx/pipeline/LxMotionDetector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr TColor cMaskRectColor = 0x0000FFu; // red

// Delphi's Round: to the nearest integer, halves to even.
int RoundEven(double v)
{
    // nearbyint follows the current floating-point rounding mode; under the default one 2.5 gives
    // 2 and 3.5 gives 4.
    return static_cast<int>(std::nearbyint(v));
}

TRect Inter(const TRect& a, const TRect& b)
{
    // For rectangles that lie apart the result is inverted (Right < Left or Bottom < Top), so
    // callers must test it before use.
    return TRect{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
                 std::min(a.Bottom, b.Bottom)};
}

bool NonEmptyIntersection(const TRect& a, const TRect& b)
{
    TRect r = Inter(a, b);
    return r.Right > r.Left && r.Bottom > r.Top;
}

TRect ClampRect(const TRect& r, int w, int h)
{
    return TRect{std::clamp(r.Left, 0, w), std::clamp(r.Top, 0, h), std::clamp(r.Right, 0, w),
                 std::clamp(r.Bottom, 0, h)};
}

} // namespace

bool LxRectVoid(const TRect& r)
{
    // A rectangle with no width but some height is not void. Void means inverted or without extent
    // in both directions, and TRect{} is used as the mark for a removed entry.
    return r.Right < r.Left || r.Bottom < r.Top || (r.Right == r.Left && r.Bottom == r.Top);
}

bool LxRectsOverlap(const TRect& a, const TRect& b)
{
    // Sharing an edge is enough: (0,0,2,2) and (2,0,4,2) meet in (2,0,2,2), which is not void.
    // Sharing only a corner is not. NonEmptyIntersection is stricter and wants a real area.
    return !LxRectVoid(Inter(a, b));
}

bool LxRectsTouch(const TRect& a, const TRect& b)
{
    // Both sides grow by one, so a gap of one pixel still counts as touching: Right 10 and Left 11
    // become 11 and 10, which overlap. With Left 12 they become 11 and 11, which do not.
    TRect wa{a.Left - 1, a.Top - 1, a.Right + 1, a.Bottom + 1};
    TRect wb{b.Left - 1, b.Top - 1, b.Right + 1, b.Bottom + 1};
    return NonEmptyIntersection(wa, wb);
}

TRect LxRectUnion(const TRect& a, const TRect& b)
{
    // A void operand is ignored; taking it into the minimum would stretch the result to the origin
    // for each removed entry.
    if (LxRectVoid(a)) return b;
    if (LxRectVoid(b)) return a;
    return TRect{std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
                 std::max(a.Bottom, b.Bottom)};
}

TLxMotionDetector::TLxMotionDetector() = default;
TLxMotionDetector::~TLxMotionDetector() = default;

void TLxMotionDetector::AutoWorkingSize(int W, int H, int& w, int& h)
{
    if (W <= 0 || H <= 0) {
        w = W;
        h = H;
        return;
    }
    // The longer side is halved until it is at most 320 and the other follows in proportion: 1920
    // x 1080 goes over 960 and 480 to 240, and 1080 * 240 / 1920 gives 135.
    const int D = std::max(W, H);
    int N = D;
    while (N > 320) N /= 2;
    w = W == D ? N : RoundEven(static_cast<double>(W) * N / D);
    h = H == D ? N : RoundEven(static_cast<double>(H) * N / D);
}

void TLxMotionDetector::WorkingSize(int W, int H, int& w, int& h) const
{
    if (FMode == TLxChangedAreaProcessingMode::lxcapmAuto)
        AutoWorkingSize(W, H, w, h);
    else {
        w = W;
        h = H;
    }
}

void TLxMotionDetector::Init(int W, int H)
{
    const std::size_t n = static_cast<std::size_t>(std::max(W, 0)) * static_cast<std::size_t>(std::max(H, 0));
    // Labels only grows here. Rows are addressed with the current width, so spare elements at the
    // end do no harm.
    if (Labels.size() < n) Labels.resize(n);
    // DetectChanges sets OldW_s and OldH_s before it calls Init, so a new size wipes them again
    // here. The call after a size change therefore still reduces the caller's reference picture,
    // and only the one after that reuses the previous reduced copy.
    if (W != OldW || H != OldH) {
        OldW_s = -1;
        OldH_s = -1;
    }
    OldW = W;
    OldH = H;
}

void TLxMotionDetector::ResizeArea(int RWidth, int RHeight)
{
    if (FMode == TLxChangedAreaProcessingMode::lxcapmAuto) {
        int w, h;
        AutoWorkingSize(RWidth, RHeight, w, h);
        if (!nImgS) nImgS = std::make_unique<TLxMBitmap>(std::max(w, 0), std::max(h, 0));
        if (!oImgS) oImgS = std::make_unique<TLxMBitmap>(std::max(w, 0), std::max(h, 0));
    } else {
        nImgS.reset();
        oImgS.reset();
    }
}

void TLxMotionDetector::FinalizeRegion()
{
    // Swapping with an empty vector releases the memory, which clear would keep. The sizes set to
    // -1 make the next Init see a change.
    std::vector<int32_t>().swap(Labels);
    std::vector<uint8_t>().swap(FChanged);
    std::vector<TRect>().swap(bd);
    std::vector<TRect>().swap(bd_ext);
    std::vector<int>().swap(bdi);
    std::vector<TRect>().swap(OldRect);
    std::vector<TRect>().swap(tmpRect);
    OldCountRect = 0;
    countObj = 0;
    OldW = OldH = OldW_s = OldH_s = -1;
}

bool TLxMotionDetector::IsRectValid(int Index) const
{
    if (Index < 0 || Index >= Count()) return false;
    // Merging empties entries without removing them, so an index below Count() can still be void.
    return !LxRectVoid(bd_ext[static_cast<std::size_t>(bdi[static_cast<std::size_t>(Index)])]);
}

TRect TLxMotionDetector::GetRect(int Index) const
{
    if (Index < 0 || Index >= Count()) return TRect{};
    return bd_ext[static_cast<std::size_t>(bdi[static_cast<std::size_t>(Index)])];
}

void TLxMotionDetector::AppendResult(const TRect& r)
{
    // The push may move bd_ext, so references to earlier entries must be taken again afterwards.
    bd_ext.push_back(r);
    bdi.push_back(static_cast<int>(bd_ext.size()) - 1);
}

void TLxMotionDetector::BuildMask(const TLxMBitmap& cur, const TLxMBitmap& ref, TLxMBitmap* mask)
{
    const std::size_t n = static_cast<std::size_t>(FW) * static_cast<std::size_t>(FH);
    // A change of size starts with no pixel flagged. When the return below is taken with an
    // unchanged n, the flags of the previous call remain.
    if (FChanged.size() != n) FChanged.assign(n, 0);
    // Pictures of different sizes leave the mask as it was.
    if (cur.Width() != ref.Width() || cur.Height() != ref.Height() || cur.Width() != FW || cur.Height() != FH)
        return;
    const bool paint = mask && mask->Width() == FW && mask->Height() == FH;
    const int t = FPixelColorThreshold;
    const uint32_t* a = cur.Data();
    const uint32_t* b = ref.Data();
    uint32_t* m = paint ? mask->Data() : nullptr;
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t pa = a[i], pb = b[i];
        const int d0 = std::abs(static_cast<int>(pa & 0xFF) - static_cast<int>(pb & 0xFF));
        const int d1 = std::abs(static_cast<int>((pa >> 8) & 0xFF) - static_cast<int>((pb >> 8) & 0xFF));
        const int d2 = std::abs(static_cast<int>((pa >> 16) & 0xFF) - static_cast<int>((pb >> 16) & 0xFF));
        const int mean = (d0 + d1 + d2) / 3;
        bool changed;
        // A threshold of zero or more is compared with the mean of the three differences, a
        // negative one switches to a limit per channel. Both are strict: differences 30, 0, 0 have
        // mean 10, which is changed at threshold 9 but not at 10.
        if (t >= 0)
            changed = mean > t;
        else
            changed = d0 > PixelColorThresholdR || d1 > PixelColorThresholdG || d2 > PixelColorThresholdB;
        FChanged[i] = changed ? 1 : 0;
        if (m) {
            // The mask arrives as a copy of the reference, so with per-channel limits its top byte
            // is read before the pixel is overwritten. Unchanged pixels lose their colour bits.
            const uint32_t alpha = t >= 0 ? 0xFF000000u : (m[i] & 0xFF000000u);
            m[i] = changed ? (alpha | LxPixel(static_cast<uint8_t>(std::max(1, mean)), 204, 204, 0)) : alpha;
        }
    }
}

void TLxMotionDetector::LabelAndFirstMerge()
{
    const int w = FW, h = FH;
    bd.clear();
    bd.push_back(TRect{}); // numbers start at 1
    FComponents = 0;
    for (int y = 0; y < h; ++y) {
        int32_t* row = Labels.data() + static_cast<std::size_t>(y) * w;
        const uint8_t* chg = FChanged.data() + static_cast<std::size_t>(y) * w;
        const int32_t* up = y > 0 ? row - w : nullptr;
        for (int x = 0; x < w; ++x) {
            if (!chg[x]) {
                row[x] = -1;
                continue;
            }
            const int32_t left = x > 0 ? row[x - 1] : -1;
            const int32_t above = up ? up[x] : -1;
            int32_t n;
            // Only the left and upper neighbours are looked at, and left wins. In a U shape the
            // arms get numbers 1 and 2, and the row joining them continues with 1, so rectangle 1
            // grows over rectangle 2 and the merge below unites them.
            if (left > 0)
                n = left;
            else if (above > 0)
                n = above;
            else {
                n = ++FComponents;
                bd.push_back(TRect{x, y, x + 1, y + 1});
            }
            row[x] = n;
            TRect& r = bd[static_cast<std::size_t>(n)];
            if (x < r.Left) r.Left = x;
            if (x + 1 > r.Right) r.Right = x + 1;
            if (y < r.Top) r.Top = y;
            if (y + 1 > r.Bottom) r.Bottom = y + 1;
        }
    }
    // First merge: each rectangle swallows the later ones of nearby numbers that it
    // overlaps; numbers themselves are never joined.
    const int n = FComponents;
    // The reach limits the number of pairs: at width 240, rectangle 1 is compared with numbers 2
    // to 122. Pairs missed here can still be joined by MergeTouching if both pass the size filter.
    const int reach = w / 2;
    for (int i = 1; i <= n; ++i) {
        TRect& ri = bd[static_cast<std::size_t>(i)];
        if (LxRectVoid(ri)) continue;
        const int last = std::min(n, i + 1 + reach);
        for (int j = i + 1; j <= last; ++j) {
            TRect& rj = bd[static_cast<std::size_t>(j)];
            if (LxRectVoid(rj) || !LxRectsOverlap(ri, rj)) continue;
            ri = LxRectUnion(ri, rj);
            rj = TRect{};
        }
    }
    int k = 0;
    // Survivors move down to index 0 onward, over the placeholder. k stays below i, so no entry is
    // overwritten before it is read. Only the first countObj entries count afterwards.
    for (int i = 1; i <= n; ++i)
        if (!LxRectVoid(bd[static_cast<std::size_t>(i)])) bd[static_cast<std::size_t>(k++)] = bd[static_cast<std::size_t>(i)];
    countObj = k;
}

void TLxMotionDetector::FilterAndWiden()
{
    bd_ext.clear();
    bdi.clear();
    // The smallest side in working pixels, with integer division: a MinChangeAreaSize of 10 gives
    // 5 * 5 = 25, while 5 gives 5 * 2 = 10 and is raised to 15.
    const int M = std::max(5 * (MinChangeAreaSize / 2), 15);
    for (int i = 0; i < countObj; ++i) {
        TRect& r = bd[static_cast<std::size_t>(i)];
        // This is the area of the bounding rectangle, not the number of changed pixels in it.
        const int64_t area = static_cast<int64_t>(r.Right - r.Left) * (r.Bottom - r.Top);
        if (area < MinChangeAreaSize) {
            r = TRect{};
            continue;
        }
        AppendResult(r);
        // One area beyond the limit replaces the whole list by a single rectangle over the full
        // picture.
        if (Count() > MaxChangeAreaCount) {
            bd_ext.clear();
            bdi.clear();
            AppendResult(TRect{0, 0, FW, FH});
            return;
        }
        TRect& kept = bd_ext.back();
        const int width = kept.Right - kept.Left, height = kept.Bottom - kept.Top;
        if (width < M || height < M || static_cast<int64_t>(width) * height < static_cast<int64_t>(M) * M) {
            const int ww = std::max(width, M), hh = std::max(height, M);
            // The widened rectangle keeps its centre: (100,50,104,60) with M = 25 becomes
            // (89,42,114,67). At the picture's edge the clamp cuts it, so it can end up smaller
            // than M.
            const int left = (kept.Left + kept.Right - ww) / 2;
            const int top = (kept.Top + kept.Bottom - hh) / 2;
            kept = ClampRect(LxRectUnion(kept, TRect{left, top, left + ww, top + hh}), FW, FH);
        }
    }
}

void TLxMotionDetector::MergeTouching()
{
    const int n = Count();
    bool merged = true;
    // A rectangle that has grown may now touch one already passed, so the search restarts after
    // each merge. It ends because every merge leaves one entry fewer that is not void.
    while (merged) {
        merged = false;
        for (int i = 0; i < n && !merged; ++i) {
            TRect& a = bd_ext[static_cast<std::size_t>(bdi[static_cast<std::size_t>(i)])];
            if (LxRectVoid(a)) continue;
            for (int j = i + 1; j < n; ++j) {
                TRect& b = bd_ext[static_cast<std::size_t>(bdi[static_cast<std::size_t>(j)])];
                if (LxRectVoid(b) || !LxRectsTouch(a, b)) continue;
                a = LxRectUnion(a, b);
                b = TRect{};
                merged = true;
                break;
            }
        }
    }
}

void TLxMotionDetector::ScaleBack(double sx, double sy, int W, int H)
{
    for (int i = 0; i < Count(); ++i) {
        TRect& r = bd_ext[static_cast<std::size_t>(bdi[static_cast<std::size_t>(i)])];
        if (LxRectVoid(r)) continue;
        // With a factor of 8, 89 to 114 becomes 712 to 912. Right and Bottom are held to W - 1 and
        // H - 1 as well, so 0 to 240 gives 0 to 1919.
        r.Left = std::clamp(RoundEven(r.Left * sx), 0, W - 1);
        r.Right = std::clamp(RoundEven(r.Right * sx), 0, W - 1);
        r.Top = std::clamp(RoundEven(r.Top * sy), 0, H - 1);
        r.Bottom = std::clamp(RoundEven(r.Bottom * sy), 0, H - 1);
    }
}

void TLxMotionDetector::RememberOldRects()
{
    // The new rectangles are saved before old ones are joined in. Otherwise an area would be
    // carried from call to call and never leave the result; this way it is reported for one
    // further call.
    tmpRect.clear();
    for (int i = 0; i < Count(); ++i)
        if (IsRectValid(i)) tmpRect.push_back(GetRect(i));
    for (int k = 0; k < OldCountRect && k < static_cast<int>(OldRect.size()); ++k) {
        const TRect o = OldRect[static_cast<std::size_t>(k)];
        if (LxRectVoid(o)) continue;
        bool joined = false;
        for (int i = 0; i < Count(); ++i) {
            TRect& r = bd_ext[static_cast<std::size_t>(bdi[static_cast<std::size_t>(i)])];
            if (LxRectVoid(r) || !NonEmptyIntersection(o, r)) continue;
            // An old rectangle joins the first new one it intersects. If that makes it reach
            // others, MergeTouching below unites them.
            r = LxRectUnion(r, o);
            joined = true;
            break;
        }
        if (!joined) AppendResult(o);
    }
    MergeTouching();
    OldRect = tmpRect;
    OldCountRect = static_cast<int>(OldRect.size());
}

int TLxMotionDetector::DetectChanges(TLxMBitmap& nImg, TLxMBitmap& oImgRef, std::unique_ptr<TLxMBitmap>& Mask)
{
    Mask.reset();
    const int W = nImg.Width(), H = nImg.Height();
    if (NeedResizeArea) {
        NeedResizeArea = false;
        ResizeArea(W, H);
    }
    if (W <= 0 || H <= 0) {
        bd_ext.clear();
        bdi.clear();
        return 0;
    }

    const TLxMBitmap* cur = &nImg;
    const TLxMBitmap* ref = &oImgRef;
    double sx = 1.0, sy = 1.0;
    const bool autoMode = FMode == TLxChangedAreaProcessingMode::lxcapmAuto;
    if (autoMode) {
        int w, h;
        AutoWorkingSize(W, H, w, h);
        if (!nImgS) nImgS = std::make_unique<TLxMBitmap>();
        if (!oImgS) oImgS = std::make_unique<TLxMBitmap>();
        sx = static_cast<double>(W) / w;
        sy = static_cast<double>(H) / h;
        if (w == OldW_s || h == OldH_s) {
            // Frame to frame: the previous frame's reduced copy is the reference.
            oImgS->AssignLxMBitmap(*nImgS);
        } else {
            oImgS->SetSize(w, h);
            oImgS->StretchDraw(TRect{0, 0, w, h}, oImgRef);
        }
        nImgS->SetSize(w, h);
        nImgS->StretchDraw(TRect{0, 0, w, h}, nImg);
        cur = nImgS.get();
        ref = oImgS.get();
        OldW_s = w;
        OldH_s = h;
        Init(w, h);
        FW = w;
        FH = h;
    } else {
        OldW_s = -1;
        OldH_s = -1;
        Init(W, H);
        FW = W;
        FH = H;
    }

    const bool test = FTestMode == TLxBoundsTestMode::lxstmChangedFragments;
    // The mask has the size of the working picture and must exist before BuildMask paints into it.
    if (test) Mask = std::make_unique<TLxMBitmap>(*ref);
    BuildMask(*cur, *ref, Mask.get());
    LabelAndFirstMerge();
    FilterAndWiden();
    MergeTouching();

    if (test) {
        for (int i = 0; i < Count(); ++i)
            if (IsRectValid(i)) {
                const TRect r = GetRect(i);
                Mask->Rectangle(r.Left, r.Top, r.Right, r.Bottom, cMaskRectColor);
            }
        if (autoMode) {
            auto full = std::make_unique<TLxMBitmap>(W, H);
            full->StretchDraw(TRect{0, 0, W, H}, *Mask);
            Mask = std::move(full);
        }
        // Test mode delivers the picture in Mask and returns 1 however many areas were found. The
        // rectangles stay in working-size coordinates, and OldRect is not updated.
        return 1;
    }

    // Scaling comes first because OldRect holds full-picture coordinates, and old and new
    // rectangles are compared directly.
    if (autoMode) ScaleBack(sx, sy, W, H);
    RememberOldRects();
    // The count includes entries emptied by merging, so callers need IsRectValid for each index.
    return Count();
}
