// Placement arithmetic of the camera view: picture rectangle, caption bar, search
// panel, full-screen button and the camera-move directions. Pure functions, so that
// the widget, the full-screen copy and the tests share one definition.
#pragma once

#include "lx/core/LxType.h"

#include <QPoint>
#include <QRect>
#include <QSize>

// n scaled from 96 dots per inch to dpi, rounded like the platform's MulDiv.
int ScaleToDpi(int n, int dpi);

// Caption bar height in pixels: captionHeight (at least 10) scaled to dpi.
int CaptionBarHeight(int captionHeight, int dpi);

// Area below the caption bar, or the whole control without a caption.
QRect ClientRectOf(QSize control, bool showCaption, int captionHeight, int dpi);

// The picture rectangle of a view mode for a Pw x Ph picture in the client rectangle;
// the client rectangle itself when any size is 0.
QRect PictureRect(TLxCamViewMode mode, const QRect& client, int pw, int ph);

// Largest power of two that N reaches by halving, from 2 up to 1024.
int PowerOfTwoSize(int n);

// Search panel placement. All rectangles are in control coordinates.
struct TLxSearchPanelLayout {
    bool Visible = false;    // false: no panel at all
    QRect Panel;
    QRect TextRect;
    QRect IconRect;
    QRect ButtonRect;        // empty while aborting
    bool DrawText = false;
    bool DrawIcon = false;
    bool DrawButtonText = false;
};

struct TLxSearchPanelInput {
    QRect Client;            // the view's client rectangle
    int Border = 0;          // frame width kept free on each side
    QSize Text;              // size of the panel text
    QSize ButtonText;        // size of the Abort caption
    QSize Icon;              // 52 x 32 classic, 48 x 48 modern
    bool Aborting = false;   // text 3 alone, centred, no button or icon
};

TLxSearchPanelLayout LayoutSearchPanel(const TLxSearchPanelInput& in);

// Full-screen button: S(30) square, right edge S(10) left of the client's right edge,
// top S(10) below the client's top.
QRect FullScreenButtonRect(const QRect& client, int dpi);

// Pressed camera-move directions.
struct TLxMoveDirections {
    bool Left = false;
    bool Right = false;
    bool Up = false;
    bool Down = false;
    bool Center = false;
    bool Any() const { return Left || Right || Up || Down || Center; }
    bool operator==(const TLxMoveDirections&) const = default;
};

// Directions for the mouse at p relative to the reference point ref. With
// centreRadius > 0 (move to cursor) a point closer than that counts as centre only.
TLxMoveDirections MoveDirectionsAt(QPoint p, QPoint ref, int centreRadius);

// Cursor number for a set of directions: 1982 left ... 1990 centre, 0 when none.
int MoveCursorNumber(const TLxMoveDirections& d);
