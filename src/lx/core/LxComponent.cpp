/*
 * Implements property lookup along a class's parent chain, a registry that finds component classes
 * by name, and the ownership tree of components. A component enters its owner's list when
 * constructed and leaves it when destroyed. The registry keeps pointers, not copies, so a
 * registered class info must stay alive as long as lookups can return it.
 */
#include "lx/core/LxComponent.h"

#include <algorithm>
#include <mutex>

std::vector<const TLxPropInfo*> TLxClassInfo::Properties() const
{
    // The pointers lead into each class's FProps, so a later AddProperty may invalidate them.
    std::vector<const TLxPropInfo*> out = FParent ? FParent->Properties() : std::vector<const TLxPropInfo*>{};
    for (const TLxPropInfo& p : FProps)
        out.push_back(&p);
    return out;
}

const TLxPropInfo* TLxClassInfo::FindProperty(std::string_view name) const
{
    for (const TLxClassInfo* ci = this; ci; ci = ci->FParent)
        for (const TLxPropInfo& p : ci->FProps)
            if (lxdetail::SameNameNoCase(p.Name, name)) return &p;
    return nullptr;
}

bool TLxClassInfo::InheritsFrom(const TLxClassInfo& other) const
{
    for (const TLxClassInfo* ci = this; ci; ci = ci->FParent)
        if (ci == &other) return true;
    return false;
}

namespace {
std::mutex gRegistryLock;                   // guards gRegistry
std::vector<const TLxClassInfo*> gRegistry; // registered at start-up, any thread
} // namespace

void RegisterComponentClass(const TLxClassInfo& info)
{
    std::lock_guard<std::mutex> lock(gRegistryLock);
    for (const TLxClassInfo*& ci : gRegistry) {
        // A class registered under a name already present, letter case ignored, takes the place of
        // the earlier one.
        if (lxdetail::SameNameNoCase(ci->ClassName(), info.ClassName())) {
            ci = &info;
            return;
        }
    }
    gRegistry.push_back(&info);
}

const TLxClassInfo* FindComponentClass(std::string_view className)
{
    std::lock_guard<std::mutex> lock(gRegistryLock);
    for (const TLxClassInfo* ci : gRegistry)
        if (lxdetail::SameNameNoCase(ci->ClassName(), className)) return ci;
    return nullptr;
}

// ---------------------------------------------------------------------------

TLxComponent::TLxComponent(TLxComponent* AOwner) : FOwner(AOwner)
{
    if (FOwner) FOwner->FComponents.push_back(this);
}

TLxComponent::~TLxComponent()
{
    while (!FComponents.empty()) {
        TLxComponent* c = FComponents.back();
        FComponents.pop_back();
        // Without this the child's destructor would call RemoveComponent on the owner that is
        // being destroyed.
        c->FOwner = nullptr;
        delete c;
    }
    if (FOwner) FOwner->RemoveComponent(this);
}

void TLxComponent::RemoveComponent(TLxComponent* c)
{
    std::erase(FComponents, c);
}

TLxComponent* TLxComponent::FindComponent(std::string_view name) const
{
    // Components start out unnamed, so an empty name would match the first unnamed one.
    if (name.empty()) return nullptr;
    for (TLxComponent* c : FComponents)
        if (lxdetail::SameNameNoCase(c->Name(), name)) return c;
    return nullptr;
}

const TLxClassInfo& TLxComponent::StaticClassInfo()
{
    static const TLxClassInfo info("TLxComponent", nullptr);
    return info;
}
