// Published properties that every form control shares: position, size and tab
// order, for any class that is both a QWidget and a TLxComponent.
#pragma once

#include "lx/core/LxComponent.h"

#include <QWidget>

template <class C>
void RegisterControlProperties(TLxPropertyRegistrar<C>& r)
{
    r.Integer("Left", [](const C& c) { return c.x(); }, [](C& c, int v) { c.move(v, c.y()); }, 0)
        .Integer("Top", [](const C& c) { return c.y(); }, [](C& c, int v) { c.move(c.x(), v); }, 0)
        .Integer("Width", [](const C& c) { return c.width(); }, [](C& c, int v) { c.resize(v, c.height()); }, 0,
                 [](const C&) { return true; })
        .Integer("Height", [](const C& c) { return c.height(); }, [](C& c, int v) { c.resize(c.width(), v); }, 0,
                 [](const C&) { return true; })
        .Integer("TabOrder", [](const C& c) { return c.property("lxTabOrder").toInt(); },
                 [](C& c, int v) { c.setProperty("lxTabOrder", v); }, 0)
        .Boolean("DoubleBuffered", [](const C& c) { return c.property("lxDoubleBuffered").toBool(); },
                 [](C& c, bool v) { c.setProperty("lxDoubleBuffered", v); }, false);
}

// Qt widgets are double-buffered always; the flag is kept so that stored forms
// read back unchanged. Tab order follows TabOrder among a parent's children.
void ApplyTabOrder(QWidget* parent);
