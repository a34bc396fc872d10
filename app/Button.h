// The push button of the form description: a QPushButton with published position,
// size, caption and the name of its click handler.
#pragma once

#include "lx/core/LxComponent.h"

#include <QPushButton>

#include <string>

class TButton : public QPushButton, public TLxComponent
{
    Q_OBJECT

  public:
    // The parent widget is the owner when the owner is a widget.
    explicit TButton(TLxComponent* AOwner = nullptr);

    static const TLxClassInfo& StaticClassInfo();
    const TLxClassInfo& ClassInfo() const override { return StaticClassInfo(); }

    std::string Caption() const { return text().toStdString(); }
    void SetCaption(const std::string& v) { setText(QString::fromStdString(v)); }
    // Name of the owner's handler that a click calls; the form binds it.
    const std::string& OnClick() const { return FOnClick; }
    void SetOnClick(const std::string& v) { FOnClick = v; }

  private:
    std::string FOnClick;
};
