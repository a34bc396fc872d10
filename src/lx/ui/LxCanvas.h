// The drawing surface handed to a view's paint events: the painter the view draws
// with, valid only during the event.
#pragma once

class QPainter;

class TCanvas {
public:
    explicit TCanvas(QPainter& painter) : FPainter(&painter) {}
    QPainter& Painter() const { return *FPainter; }

private:
    QPainter* FPainter;
};
