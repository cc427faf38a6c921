#pragma once

#include "foundation/BadAlloc.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>

// Typed, named settings of an image processor. A parameter never holds its setting: it is bound to
// the processor's member (or to a pair of accessor functions) and reads and writes it there, with
// one cached value beside it for save/restore. The Parts' 32-bit `long` is `std::int32_t` here, so
// the `long` kinds are the `int` kinds.

class ClParameter;
class ClParameterContainer;
class ClParameterNumericInterface;
class ClParameterEnumInterface;

// No parameter kind carries a blob; the interface exists so that AsBlob has a type to answer.
class ClParameterBlobInterface
{
public:
    virtual ~ClParameterBlobInterface() = default;
};

class ClParameterBase
{
public:
    ClParameterBase() = default;
    ClParameterBase(const ClParameterBase&) = delete;
    ClParameterBase& operator=(const ClParameterBase&) = delete;
    virtual ~ClParameterBase() = default;

    virtual const char* GetName() const = 0;
    virtual void SetName(const char* name) = 0;
    virtual const char* GetDescription() const = 0;
    virtual void SetDescription(const char* description) = 0;

    // The sources and targets below must be parameters of the same class; any other kind fails
    // with ClException -704.
    virtual std::unique_ptr<ClParameterBase> Clone() const = 0;
    virtual void CopyTo(ClParameterBase& target) const = 0;
    virtual void TakeCachedValue(const ClParameterBase& source) = 0;
    virtual void CacheValueOf(const ClParameterBase& source) = 0;
    virtual void TransferFrom(const ClParameterBase& source, bool bForce) = 0;
    virtual void StoreCache() = 0;
    virtual void StoreCacheOf(const ClParameterBase& source) = 0;

    virtual ClParameterContainer* AsContainer();
    virtual ClParameter* AsParameter();
    virtual ClParameterNumericInterface* AsNumeric();
    virtual ClParameterEnumInterface* AsEnum();
    virtual ClParameterBlobInterface* AsBlob();

    virtual bool IsValue() const { return false; }
    virtual bool IsNumeric() const { return false; }
    virtual bool HasEntries() const { return false; }
    virtual bool IsPointer() const { return false; }

    // Swaps the cached value with the bound setting; 0 on success.
    virtual int ExchangeWithTarget() { return 0; }

    ClParameterContainer* GetOwner() const { return m_pOwner; }

private:
    friend class ClParameterContainer;
    ClParameterContainer* m_pOwner = nullptr;
};

class ClParameter : public ClParameterBase
{
public:
    enum EParamFlags : std::uint8_t
    {
        eParamIn = 0x01,
        eParamOut = 0x02,
        eParamOptional = 0x04,
        eParamClamp = 0x20,      // numeric kinds: a set value is clamped into the range
        eParamRangeCheck = 0x40, // numeric kinds: a set value outside the range throws ClExRange
    };

    const char* GetName() const override;
    void SetName(const char* name) override;
    const char* GetDescription() const override;
    void SetDescription(const char* description) override;

    ClParameter* AsParameter() override { return this; }
    bool IsValue() const override { return true; }

    virtual bool IsUnchanged() const = 0;
    virtual void SetFromString(const char* text) = 0;
    // Size protocol: `size` holds the buffer's capacity on entry and the text length + 1 on
    // return. A capacity below that writes nothing and returns false; a null buffer with enough
    // capacity writes nothing and returns true.
    virtual bool FormatValue(char* buffer, std::size_t& size) const = 0;
    virtual bool FormatCachedValue(char* buffer, std::size_t& size) const = 0;
    virtual void* GetTargetAddress() const = 0;

    std::uint8_t GetFlags() const { return m_nFlags; }
    void SetFlags(std::uint8_t flags) { m_nFlags = flags; }
    const std::type_info* GetValueType() const { return m_pValueType; }

protected:
    ClParameter() = default;
    explicit ClParameter(const std::type_info& valueType) : m_pValueType(&valueType) {}

    // Type identity, flags, name and description; the owner stays.
    void CopyParameterTo(ClParameter& target) const;
    // The name for messages: the empty text when the parameter has none.
    const char* NameForMessage() const;

private:
    const std::type_info* m_pValueType = nullptr;
    std::optional<std::string> m_szName;
    std::optional<std::string> m_szDescription;
    std::uint8_t m_nFlags = eParamIn | eParamOut;
};

// Failures raised from the header templates, kept out of line so that the templates need not build
// their messages.
namespace ParameterErrors {
[[noreturn]] void Throw(int code, const std::string& text);
// ClExRange -35 "Value out of range for parameter \"<name>\"".
[[noreturn]] void ThrowOutOfRange(const char* name);
// ClExZelmorix -46 (duplicate).
[[noreturn]] void ThrowDuplicate();
[[noreturn]] void ThrowWrongKind(const char* name);
[[noreturn]] void ThrowUnbound(const char* name);
// Hands `text` out under the size protocol of ClParameter::FormatValue.
bool HandOut(const std::string& text, char* buffer, std::size_t& size);
} // namespace ParameterErrors

template <class T>
class TpParameterBase : public ClParameter
{
public:
    using SetValueFn = void (*)(void* context, const T* value);
    using GetValueFn = T (*)(void* context);

    TpParameterBase() : ClParameter(typeid(T)) {}

    // Binds the parameter to a member and caches the member's current value.
    void BindTo(T* member)
    {
        m_pTarget = member;
        m_ppTarget = &m_pTarget;
        m_Cached = *member;
    }
    // Routes reads and writes through two functions; a null context returns to the member.
    void SetCallbacks(void* context, SetValueFn setValue, GetValueFn getValue)
    {
        if (context != nullptr && (setValue == nullptr || getValue == nullptr))
            ParameterErrors::Throw(-44, "Parameter callbacks must both be given");
        m_pCallbackContext = context;
        m_pfnSetValue = setValue;
        m_pfnGetValue = getValue;
    }

    // The bound setting's value; an unbound parameter throws ClException -701.
    T GetCurrentValue() const
    {
        if (m_pCallbackContext != nullptr)
            return m_pfnGetValue(m_pCallbackContext);
        return *Target();
    }
    const T& GetCached() const { return m_Cached; }
    void SetCached(const T& value) { m_Cached = value; }

    std::unique_ptr<ClParameterBase> Clone() const override { return CloneAs<TpParameterBase<T>>(); }
    void CopyTo(ClParameterBase& target) const override
    {
        auto& other = SameKind(target);
        CopyParameterTo(other);
        other.m_pCallbackContext = m_pCallbackContext;
        other.m_pfnSetValue = m_pfnSetValue;
        other.m_pfnGetValue = m_pfnGetValue;
        other.m_pTarget = m_pTarget;
        other.m_ppTarget = m_ppTarget == &m_pTarget ? &other.m_pTarget : m_ppTarget;
        other.m_Cached = m_Cached;
    }
    void TakeCachedValue(const ClParameterBase& source) override { m_Cached = SameKind(source).m_Cached; }
    void CacheValueOf(const ClParameterBase& source) override { m_Cached = SameKind(source).GetCurrentValue(); }
    void TransferFrom(const ClParameterBase& source, bool bForce) override
    {
        if (!bForce && IsPointer())
            return;
        WriteValue(SameKind(source).GetCurrentValue());
    }
    void StoreCache() override { WriteValue(m_Cached); }
    void StoreCacheOf(const ClParameterBase& source) override { WriteValue(SameKind(source).m_Cached); }
    int ExchangeWithTarget() override
    {
        const T current = GetCurrentValue();
        WriteValue(m_Cached);
        m_Cached = current;
        return 0;
    }

    bool IsUnchanged() const override { return GetCurrentValue() == m_Cached; }
    void SetFromString(const char*) override { ThrowAbstract(); }
    bool FormatValue(char*, std::size_t&) const override { ThrowAbstract(); }
    bool FormatCachedValue(char*, std::size_t&) const override { ThrowAbstract(); }
    void* GetTargetAddress() const override
    {
        return m_ppTarget == nullptr ? nullptr : static_cast<void*>(*m_ppTarget);
    }

protected:
    void WriteValue(const T& value)
    {
        if (m_pCallbackContext != nullptr)
            m_pfnSetValue(m_pCallbackContext, &value);
        else
            *Target() = value;
    }

    template <class Kind>
    std::unique_ptr<ClParameterBase> CloneAs() const
    {
        std::unique_ptr<Kind> copy = TranslateBadAlloc([] { return std::make_unique<Kind>(); });
        CopyTo(*copy);
        return copy;
    }

    template <class Other>
    const TpParameterBase<T>& SameKind(const Other& other) const
    {
        const auto* typed = dynamic_cast<const TpParameterBase<T>*>(&other);
        if (typed == nullptr)
            ParameterErrors::ThrowWrongKind(NameForMessage());
        return *typed;
    }
    TpParameterBase<T>& SameKind(ClParameterBase& other) const
    {
        return const_cast<TpParameterBase<T>&>(SameKind<ClParameterBase>(other));
    }

private:
    T* Target() const
    {
        if (m_ppTarget == nullptr || *m_ppTarget == nullptr)
            ParameterErrors::ThrowUnbound(NameForMessage());
        return *m_ppTarget;
    }
    [[noreturn]] static void ThrowAbstract() { ParameterErrors::Throw(-101, "Abstract function"); }

    void* m_pCallbackContext = nullptr;
    SetValueFn m_pfnSetValue = nullptr;
    GetValueFn m_pfnGetValue = nullptr;
    T** m_ppTarget = nullptr;
    T* m_pTarget = nullptr;
    T m_Cached{};
};

template <class T>
class TpParameter : public TpParameterBase<T>
{};
