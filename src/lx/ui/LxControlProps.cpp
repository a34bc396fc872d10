#include "lx/ui/LxControlProps.h"

#include <algorithm>
#include <vector>

void ApplyTabOrder(QWidget* parent)
{
    std::vector<QWidget*> controls;
    for (QObject* o : parent->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w && w->property("lxTabOrder").isValid()) controls.push_back(w);
    }
    std::stable_sort(controls.begin(), controls.end(), [](QWidget* a, QWidget* b) {
        return a->property("lxTabOrder").toInt() < b->property("lxTabOrder").toInt();
    });
    for (size_t i = 1; i < controls.size(); ++i) QWidget::setTabOrder(controls[i - 1], controls[i]);
}
