// The full-screen window of a camera view: borderless, stay-on-top, maximised over
// the view's form, filled by a copy of the view that takes the view's settings,
// source and last picture. Closing it hands the last picture back to the view.
#pragma once

#include <QPointer>
#include <QWidget>

class TLxCamView;

class TLxFullScreenWindow : public QWidget {
    Q_OBJECT

public:
    explicit TLxFullScreenWindow(TLxCamView* origin);
    ~TLxFullScreenWindow() override;

    TLxCamView* View() const { return FView; }
    // Shows the window maximised on the screen of form.
    void ShowOver(QWidget* form);
    // The origin no longer needs to hear of the close.
    void DetachOrigin() { FOrigin = nullptr; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QPointer<TLxCamView> FOrigin;
    TLxCamView* FView = nullptr; // child widget
};
