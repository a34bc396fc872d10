/*
 * Registers a push button class whose Caption and OnClick can be set by name; the class info is
 * built once, on the first call.
 */
#include "Button.h"

#include "lx/ui/LxControlProps.h"

// An owner that is not a widget casts to null, leaving the button without a parent.
TButton::TButton(TLxComponent* AOwner)
    : QPushButton(dynamic_cast<QWidget*>(AOwner)), TLxComponent(AOwner)
{
}

const TLxClassInfo& TButton::StaticClassInfo()
{
    static const TLxClassInfo info = [] {
        TLxClassInfo i("TButton", &TLxComponent::StaticClassInfo(),
                       [](TLxComponent* owner) -> TLxComponent* { return new TButton(owner); });
        TLxPropertyRegistrar<TButton> r(i);
        RegisterControlProperties(r);
        r.String("Caption", &TButton::Caption, &TButton::SetCaption)
            .String("OnClick", &TButton::OnClick, &TButton::SetOnClick);
        return i;
    }();
    return info;
}

LX_REGISTER_COMPONENT_CLASS(TButton);
