// Pictures of the view drawn at start-up: the search animation frames (classic icons
// "LXACAMANI_00".."LXACAMANI_15" at 52 x 32, modern frames "LXACAMANI_200"..
// "LXACAMANI_211" at 48 x 48 with alpha, 200 being the base under every frame) and
// the camera-move cursors 1982..1991.
#pragma once

#include "lx/core/LxType.h"

#include <QCursor>
#include <QImage>
#include <QString>

#include <map>

// Search animation style of a view.
LX_ENUM(TLxMIconStyle, lxisClassic, lxisModern);

inline constexpr int cLxClassicFrames = 16;
inline constexpr int cLxModernFrames = 12; // base + 11 animation frames
inline constexpr QSize cLxClassicIconSize{52, 32};
inline constexpr QSize cLxModernIconSize{48, 48};

class TLxViewPictures {
public:
    // The process-wide set, drawn on first use (needs a QGuiApplication).
    static const TLxViewPictures& Instance();

    // Picture by resource name; an empty picture for an unknown name.
    const QImage& Picture(const QString& name) const;
    // "LXACAMANI_" + two digits, index 0..15.
    static QString ClassicIconName(int index);
    // "LXACAMANI_" + (200 + n), n 0..11.
    static QString ModernFrameName(int n);

    // Cursor registered under a number 1982..1991; the arrow cursor otherwise.
    QCursor Cursor(int number) const;

private:
    TLxViewPictures();
    std::map<QString, QImage> FPictures;
    std::map<int, QCursor> FCursors;
};
