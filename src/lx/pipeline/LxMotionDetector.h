// Motion detection: compares a frame with a reference picture, groups the changed
// pixels into rectangles and keeps last frame's rectangles alive for one more frame.
//
//   TLxMotionDetector det;
//   std::unique_ptr<TLxMBitmap> mask;
//   int n = det.DetectChanges(frame, det.oImg, mask);
//   for (int i = 0; i < n; ++i)
//       if (det.IsRectValid(i)) use(det.GetRect(i));   // frame coordinates
//
// Rectangles have exclusive right and bottom edges (a one-pixel rectangle at (x, y)
// is (x, y, x + 1, y + 1)). The default mode works on copies reduced to at most 320
// pixels on the longer side, so the cost does not depend on the frame size.
//
// Not thread-safe: a detector belongs to one draw stage and is used on its thread.
#pragma once

#include "lx/core/LxType.h"
#include "lx/graphics/LxBitmap.h"

#include <cstdint>
#include <memory>
#include <vector>

LX_ENUM(TLxChangedAreaProcessingMode, lxcapmAuto, lxcapmOriginalSize);

class TLxMotionDetector
{
public:
    TLxMotionDetector();
    ~TLxMotionDetector();
    TLxMotionDetector(const TLxMotionDetector&) = delete;
    TLxMotionDetector& operator=(const TLxMotionDetector&) = delete;

    // nImg is the current frame, oImg the reference. Without test mode Mask is reset
    // and the result is the number of result entries (some may be void). In test mode
    // Mask receives the mask picture and the result is 1.
    int DetectChanges(TLxMBitmap& nImg, TLxMBitmap& oImg, std::unique_ptr<TLxMBitmap>& Mask);

    int Count() const { return static_cast<int>(bdi.size()); }
    bool IsRectValid(int Index) const;
    // In the frame's coordinates (in test mode: working coordinates); empty when
    // Index is out of range.
    TRect GetRect(int Index) const;

    // Prepares the label and rectangle buffers for W x H working pixels (they only
    // grow); a changed size also forgets the previous working size.
    void Init(int W, int H);
    // Auto mode: creates the reduced pictures at the working size when missing;
    // original-size mode: frees them.
    void ResizeArea(int RWidth, int RHeight);
    // Releases every buffer and forgets the remembered sizes.
    void FinalizeRegion();

    // Working size of a W x H frame in the current mode.
    void WorkingSize(int W, int H, int& w, int& h) const;
    static void AutoWorkingSize(int W, int H, int& w, int& h);

    int PixelColorThreshold() const { return FPixelColorThreshold; }
    void SetPixelColorThreshold(int Value) { FPixelColorThreshold = Value; }
    int PixelColorThresholdR = 8;
    int PixelColorThresholdG = 8;
    int PixelColorThresholdB = 8;
    int MinChangeAreaSize = 10;
    int MaxChangeAreaCount = 30;

    TLxChangedAreaProcessingMode ChangedAreaProcessingMode() const { return FMode; }
    void SetChangedAreaProcessingMode(TLxChangedAreaProcessingMode Value)
    {
        FMode = Value;
        NeedResizeArea = true;
    }
    TLxBoundsTestMode TestMode() const { return FTestMode; }
    void SetTestMode(TLxBoundsTestMode Value)
    {
        FTestMode = Value;
        OldCountRect = 0;
    }

    bool NeedResizeArea = true;
    // The reference picture that the draw stage maintains.
    TLxMBitmap oImg;

private:
    void BuildMask(const TLxMBitmap& cur, const TLxMBitmap& ref, TLxMBitmap* mask);
    void LabelAndFirstMerge();
    void FilterAndWiden();
    void MergeTouching();
    void ScaleBack(double sx, double sy, int W, int H);
    void RememberOldRects();
    void AppendResult(const TRect& r);

    int FPixelColorThreshold = 8;
    TLxChangedAreaProcessingMode FMode = TLxChangedAreaProcessingMode::lxcapmAuto;
    TLxBoundsTestMode FTestMode = TLxBoundsTestMode::lxstmNone;

    std::unique_ptr<TLxMBitmap> nImgS, oImgS; // reduced current and reference (auto mode)
    int OldW = -1, OldH = -1;                  // size the buffers were prepared for
    int OldW_s = -1, OldH_s = -1;              // working size of the previous detection
    int FW = 0, FH = 0;                        // working size of this detection

    std::vector<uint8_t> FChanged; // change mask of the working pixels: 1 changed
    std::vector<int32_t> Labels;   // -1 unchanged, 0 changed, n > 0 component number
    std::vector<TRect> bd;         // bounding rectangle per component, then packed
    std::vector<TRect> bd_ext;     // result rectangles
    std::vector<int> bdi;          // result i is bd_ext[bdi[i]]
    std::vector<TRect> OldRect;    // previous detection's own rectangles
    int OldCountRect = 0;
    std::vector<TRect> tmpRect;
    int countObj = 0;
    int FComponents = 0;
};

// Rectangle rules of the detector.
// Void: Right < Left, or Bottom < Top, or both Right = Left and Bottom = Top.
bool LxRectVoid(const TRect& r);
// Overlap: the rectangle of the largest left/top and smallest right/bottom is not void.
bool LxRectsOverlap(const TRect& a, const TRect& b);
// Touch: widened by one pixel on every side, the two have a non-empty intersection.
bool LxRectsTouch(const TRect& a, const TRect& b);
// Union; a void rectangle adds nothing.
TRect LxRectUnion(const TRect& a, const TRect& b);
