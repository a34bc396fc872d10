// Components with published properties: each class has a property table (name, type,
// default, when the value is stored) through which the form reader and writer set
// and read values. Components own the components created with them as owner.
#pragma once

#include "lx/core/LxType.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

class TLxComponent;

enum class TLxPropKind
{
    Integer, // int64_t
    Float,   // double
    Boolean, // bool
    String,  // std::string (UTF-8)
    Enum,    // int64_t ordinal, stored by value name
    Set      // uint64_t member bits, stored as [name, name]
};

// Integer and Enum: int64_t; Float: double; Boolean: bool; String: std::string; Set: uint64_t.
using TLxPropValue = std::variant<int64_t, double, bool, std::string, uint64_t>;

struct TLxPropInfo
{
    std::string Name;
    TLxPropKind Kind = TLxPropKind::Integer;
    const TLxEnumTypeInfo* EnumInfo = nullptr;         // Enum and Set
    int64_t Min = std::numeric_limits<int64_t>::min(); // Integer range
    int64_t Max = std::numeric_limits<int64_t>::max();
    TLxPropValue Default;
    std::function<TLxPropValue(const TLxComponent&)> Get;
    std::function<void(TLxComponent&, const TLxPropValue&)> Set;
    // When the value is written; empty: when it differs from Default.
    std::function<bool(const TLxComponent&)> Stored;

    bool IsStored(const TLxComponent& c) const { return Stored ? Stored(c) : !(Get(c) == Default); }
};

// One class's identity, parent, factory and own properties.
class TLxClassInfo
{
  public:
    using Factory = std::function<TLxComponent*(TLxComponent* AOwner)>;

    TLxClassInfo(std::string className, const TLxClassInfo* parent, Factory factory = {})
        : FClassName(std::move(className)), FParent(parent), FFactory(std::move(factory))
    {
    }

    const std::string& ClassName() const { return FClassName; }
    const TLxClassInfo* Parent() const { return FParent; }
    bool CanCreate() const { return static_cast<bool>(FFactory); }
    // A new component owned by AOwner; null for a class without factory.
    TLxComponent* Create(TLxComponent* AOwner) const { return FFactory ? FFactory(AOwner) : nullptr; }

    void AddProperty(TLxPropInfo prop) { FProps.push_back(std::move(prop)); }
    // Own and inherited properties, parents first, each in registration order.
    std::vector<const TLxPropInfo*> Properties() const;
    // By name, letter case ignored; own properties before inherited ones.
    const TLxPropInfo* FindProperty(std::string_view name) const;
    bool InheritsFrom(const TLxClassInfo& other) const;

  private:
    std::string FClassName;
    const TLxClassInfo* FParent;
    Factory FFactory;
    std::vector<TLxPropInfo> FProps;
};

// Class registry of the form reader (classes it may create by name). Thread-safe.
void RegisterComponentClass(const TLxClassInfo& info);
const TLxClassInfo* FindComponentClass(std::string_view className);

#define LX_REGISTER_COMPONENT_CLASS(T)                                                                       \
    [[maybe_unused]] static const bool lxRegistered_##T = (RegisterComponentClass(T::StaticClassInfo()), true)

class TLxComponent : public TObject
{
  public:
    explicit TLxComponent(TLxComponent* AOwner = nullptr);
    // Frees the owned components (last first) and leaves the owner's list.
    ~TLxComponent() override;

    const std::string& Name() const { return FName; }
    void SetName(std::string value) { FName = std::move(value); }
    TLxComponent* Owner() const { return FOwner; }
    const std::vector<TLxComponent*>& Components() const { return FComponents; }
    // Owned component by name (letter case ignored), or null.
    TLxComponent* FindComponent(std::string_view name) const;

    // True while the form reader sets this component's properties.
    bool Loading() const { return FLoading; }

    static const TLxClassInfo& StaticClassInfo();
    virtual const TLxClassInfo& ClassInfo() const { return StaticClassInfo(); }
    const std::string& ClassName() const { return ClassInfo().ClassName(); }

    // Called once the reader has set every property of the form.
    virtual void Loaded() {}

  private:
    friend class TLxFormReader;
    void RemoveComponent(TLxComponent* c);

    std::string FName;
    TLxComponent* FOwner;
    std::vector<TLxComponent*> FComponents; // owned
    bool FLoading = false;
};

// Typed property registration:
//   TLxPropertyRegistrar<TLxCamera>(info)
//       .Float("FramePerSec", &TLxCamera::FramePerSec, &TLxCamera::SetFramePerSec, 25.0,
//              [](const TLxCamera& c) { return std::fabs(c.FramePerSec() - 25) > 0.00001; })
//       .Enum("VideoFormat", &TLxCamera::VideoFormat, &TLxCamera::SetVideoFormat, TLxVideoFormat::lxvfMJPEG);
// Getters are callables on const C& (member functions included), setters on (C&, value).
template <class C> class TLxPropertyRegistrar
{
  public:
    using StoredFn = std::function<bool(const C&)>;

    explicit TLxPropertyRegistrar(TLxClassInfo& info) : FInfo(info) {}

    // Range taken from the getter's result type.
    template <class G, class S>
    TLxPropertyRegistrar& Integer(std::string name, G get, S set, int64_t def, StoredFn stored = {})
    {
        using R = std::decay_t<std::invoke_result_t<G, const C&>>;
        static_assert(std::is_integral_v<R> && !std::is_same_v<R, bool>,
                      "Integer property needs an integral getter");
        TLxPropInfo p = Base(std::move(name), TLxPropKind::Integer, def, std::move(stored));
        p.Min = static_cast<int64_t>(std::numeric_limits<R>::min());
        if constexpr (std::is_unsigned_v<R> && sizeof(R) >= sizeof(int64_t))
            p.Max = std::numeric_limits<int64_t>::max();
        else
            p.Max = static_cast<int64_t>(std::numeric_limits<R>::max());
        p.Get = [get](const TLxComponent& c) -> TLxPropValue {
            return static_cast<int64_t>(std::invoke(get, static_cast<const C&>(c)));
        };
        p.Set = [set](TLxComponent& c, const TLxPropValue& v) {
            std::invoke(set, static_cast<C&>(c), static_cast<R>(std::get<int64_t>(v)));
        };
        FInfo.AddProperty(std::move(p));
        return *this;
    }

    template <class G, class S>
    TLxPropertyRegistrar& Float(std::string name, G get, S set, double def, StoredFn stored = {})
    {
        TLxPropInfo p = Base(std::move(name), TLxPropKind::Float, def, std::move(stored));
        p.Get = [get](const TLxComponent& c) -> TLxPropValue {
            return static_cast<double>(std::invoke(get, static_cast<const C&>(c)));
        };
        p.Set = [set](TLxComponent& c, const TLxPropValue& v) {
            std::invoke(set, static_cast<C&>(c), std::get<double>(v));
        };
        FInfo.AddProperty(std::move(p));
        return *this;
    }

    template <class G, class S>
    TLxPropertyRegistrar& Boolean(std::string name, G get, S set, bool def, StoredFn stored = {})
    {
        TLxPropInfo p = Base(std::move(name), TLxPropKind::Boolean, def, std::move(stored));
        p.Get = [get](const TLxComponent& c) -> TLxPropValue {
            return static_cast<bool>(std::invoke(get, static_cast<const C&>(c)));
        };
        p.Set = [set](TLxComponent& c, const TLxPropValue& v) {
            std::invoke(set, static_cast<C&>(c), std::get<bool>(v));
        };
        FInfo.AddProperty(std::move(p));
        return *this;
    }

    template <class G, class S>
    TLxPropertyRegistrar& String(std::string name, G get, S set, std::string def = {}, StoredFn stored = {})
    {
        TLxPropInfo p = Base(std::move(name), TLxPropKind::String, std::move(def), std::move(stored));
        p.Get = [get](const TLxComponent& c) -> TLxPropValue {
            return std::string(std::invoke(get, static_cast<const C&>(c)));
        };
        p.Set = [set](TLxComponent& c, const TLxPropValue& v) {
            std::invoke(set, static_cast<C&>(c), std::get<std::string>(v));
        };
        FInfo.AddProperty(std::move(p));
        return *this;
    }

    template <class E, class G, class S>
    TLxPropertyRegistrar& Enum(std::string name, G get, S set, E def, StoredFn stored = {})
    {
        TLxPropInfo p =
            Base(std::move(name), TLxPropKind::Enum, static_cast<int64_t>(def), std::move(stored));
        p.EnumInfo = &EnumTypeInfo<E>();
        p.Get = [get](const TLxComponent& c) -> TLxPropValue {
            return static_cast<int64_t>(static_cast<E>(std::invoke(get, static_cast<const C&>(c))));
        };
        p.Set = [set](TLxComponent& c, const TLxPropValue& v) {
            std::invoke(set, static_cast<C&>(c), static_cast<E>(std::get<int64_t>(v)));
        };
        FInfo.AddProperty(std::move(p));
        return *this;
    }

    template <class E, class G, class S>
    TLxPropertyRegistrar& Set(std::string name, G get, S set, TLxSet<E> def, StoredFn stored = {})
    {
        TLxPropInfo p = Base(std::move(name), TLxPropKind::Set, def.Bits(), std::move(stored));
        p.EnumInfo = &EnumTypeInfo<E>();
        p.Get = [get](const TLxComponent& c) -> TLxPropValue {
            return static_cast<TLxSet<E>>(std::invoke(get, static_cast<const C&>(c))).Bits();
        };
        p.Set = [set](TLxComponent& c, const TLxPropValue& v) {
            std::invoke(set, static_cast<C&>(c), TLxSet<E>::FromBits(std::get<uint64_t>(v)));
        };
        FInfo.AddProperty(std::move(p));
        return *this;
    }

  private:
    static TLxPropInfo Base(std::string name, TLxPropKind kind, TLxPropValue def, StoredFn stored)
    {
        TLxPropInfo p;
        p.Name = std::move(name);
        p.Kind = kind;
        p.Default = std::move(def);
        if (stored)
            p.Stored = [stored = std::move(stored)](const TLxComponent& c) {
                return stored(static_cast<const C&>(c));
            };
        return p;
    }

    TLxClassInfo& FInfo;
};
