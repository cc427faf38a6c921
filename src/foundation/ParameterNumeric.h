#pragma once

#include "foundation/Parameter.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

// A number with an optional range, a printf format and a precision. Values cross the interface as
// double; every set passes the limits of the value type first, then the range rules of the flags.

class ClParameterNumericInterface
{
public:
    virtual ~ClParameterNumericInterface() = default;

    virtual double GetValue() const = 0;
    virtual void SetValue(double value) = 0;
    virtual std::int32_t GetValueAsInt() const = 0;
    virtual void SetValueAsInt(std::int32_t value) = 0;
    virtual double GetMin() const = 0;
    virtual void SetMin(double value) = 0;
    virtual double GetMax() const = 0;
    virtual void SetMax(double value) = 0;
    virtual double GetCachedValue() const = 0;
    virtual void SetCachedValue(double value) = 0;
    virtual int GetPrecision() const { return m_nPrecision; }
    virtual void SetPrecision(int precision) { m_nPrecision = precision; }
    virtual bool IsFloat() const = 0;
    virtual bool IsInteger() const = 0;
    virtual bool IsInRange(double value) const = 0;
    virtual bool IsValueInRange() const = 0;
    virtual bool HasRange() const = 0;

    const std::string& GetFormat() const { return m_Format; }

protected:
    ClParameterNumericInterface(const char* format, int precision) : m_nPrecision(precision), m_Format(format) {}

private:
    int m_nPrecision;
    std::string m_Format;
};

// Non-template pieces of the numeric kind, shared by every value type.
namespace ParameterNumericText {
// The printf format of a value type.
template <class T>
constexpr const char* FormatOf()
{
    if constexpr (std::is_same_v<T, double>)
        return "%f";
    else if constexpr (std::is_same_v<T, unsigned char>)
        return "%u";
    else
        return "%d";
}

// A parsed text: either a 64-bit integer (from base 16 or base 10), or a double for `double`.
struct Parsed
{
    bool isInteger = true;
    bool isUnsigned = false;
    std::int64_t signedValue = 0;
    std::uint64_t unsignedValue = 0;
    double floatValue = 0.0;
};
// Parses `text` by the numeric text rules; throws -20 for null, -44 for left-over characters and
// -35 for an infinite text given to an integer type.
Parsed Parse(const char* text, const char* name, bool floatType, bool unsignedType);

// The text of a value under `format`: a format with '*' takes (precision, value as double);
// otherwise the value itself, as an int when `asInteger`. -101 when formatting fails.
std::string FormatNumber(const std::string& format, int precision, double value, bool asInteger);
// Size protocol of ClParameter::FormatValue, measured on `text`; what is written has the trailing
// zeros after a decimal point dropped, one digit kept after it (2.500000 -> 2.5, 3.000000 -> 3.0).
bool HandOutTrimmed(const std::string& text, char* buffer, std::size_t& size);
} // namespace ParameterNumericText

template <class T>
class TpParameterNumeric : public TpParameter<T>, public ClParameterNumericInterface
{
    static_assert(std::is_same_v<T, int> || std::is_same_v<T, double> || std::is_same_v<T, unsigned char>,
                  "numeric parameters exist for int (32-bit long), double and unsigned char");

public:
    TpParameterNumeric()
        : ClParameterNumericInterface(ParameterNumericText::FormatOf<T>(), std::is_floating_point_v<T> ? 6 : 0)
    {}

    std::unique_ptr<ClParameterBase> Clone() const override { return this->template CloneAs<TpParameterNumeric<T>>(); }
    void CopyTo(ClParameterBase& target) const override
    {
        TpParameterBase<T>::CopyTo(target);
        if (auto* numeric = dynamic_cast<TpParameterNumeric<T>*>(&target)) {
            numeric->m_Min = m_Min;
            numeric->m_Max = m_Max;
            numeric->m_bIsFloat = m_bIsFloat;
        }
    }
    ClParameterNumericInterface* AsNumeric() override { return this; }
    bool IsNumeric() const override { return true; }

    bool IsUnchanged() const override
    {
        const T current = this->GetCurrentValue();
        const T cached = this->GetCached();
        if constexpr (std::is_floating_point_v<T>) {
            if (std::isnan(cached))
                return std::isnan(current);
            if (std::isnan(current))
                return false;
            return std::fabs(current - cached) <= std::numeric_limits<double>::epsilon();
        } else {
            return current == cached;
        }
    }

    void SetFromString(const char* text) override
    {
        const auto parsed = ParameterNumericText::Parse(text, this->NameForMessage(), std::is_floating_point_v<T>,
                                                        std::is_unsigned_v<T>);
        if (!parsed.isInteger)
            SetValue(parsed.floatValue);
        else if (parsed.isUnsigned)
            SetChecked(parsed.unsignedValue);
        else
            SetChecked(parsed.signedValue);
    }
    bool FormatValue(char* buffer, std::size_t& size) const override
    {
        return ParameterNumericText::HandOutTrimmed(Format(this->GetCurrentValue()), buffer, size);
    }
    bool FormatCachedValue(char* buffer, std::size_t& size) const override
    {
        std::string text = Format(this->GetCached());
        if (text.size() > 63)
            text.resize(63);
        return ParameterErrors::HandOut(text, buffer, size);
    }

    double GetValue() const override { return static_cast<double>(this->GetCurrentValue()); }
    void SetValue(double value) override { SetWithRange(Checked(value)); }
    std::int32_t GetValueAsInt() const override { return ToInt32(static_cast<double>(this->GetCurrentValue())); }
    void SetValueAsInt(std::int32_t value) override
    {
        if constexpr (std::is_floating_point_v<T>)
            SetWithRange(static_cast<T>(value));
        else
            SetChecked(static_cast<std::int64_t>(value));
    }
    double GetMin() const override { return static_cast<double>(m_Min); }
    void SetMin(double value) override { m_Min = CutToType(value); }
    double GetMax() const override { return static_cast<double>(m_Max); }
    void SetMax(double value) override { m_Max = CutToType(value); }
    double GetCachedValue() const override { return static_cast<double>(this->GetCached()); }
    void SetCachedValue(double value) override { this->SetCached(Checked(value)); }
    bool IsFloat() const override { return m_bIsFloat; }
    bool IsInteger() const override { return !m_bIsFloat; }
    bool IsInRange(double value) const override { return IsInTypedRange(CutToType(value)); }
    bool IsValueInRange() const override { return IsInTypedRange(this->GetCurrentValue()); }
    bool HasRange() const override { return m_Min != m_Max; }

    bool IsSigned() const { return m_bIsSigned; }
    bool IsInTypedRange(T value) const { return !HasRange() || (m_Min <= value && value <= m_Max); }

private:
    // Converts a double to T truncating toward zero, after the limit check of T.
    T Checked(double value) const
    {
        if constexpr (std::is_floating_point_v<T>) {
            if (std::isinf(value))
                ParameterErrors::ThrowOutOfRange(this->NameForMessage());
            return value;
        } else {
            // NaN fails too: it has no integer value.
            if (!(value >= static_cast<double>(std::numeric_limits<T>::min()) &&
                  value <= static_cast<double>(std::numeric_limits<T>::max())))
                ParameterErrors::ThrowOutOfRange(this->NameForMessage());
            return static_cast<T>(value);
        }
    }
    // Limit check of an integer argument; `unsigned char` takes it as unsigned 64-bit, so a
    // negative one fails.
    void SetChecked(std::int64_t value)
    {
        if constexpr (std::is_floating_point_v<T>) {
            SetWithRange(static_cast<T>(value));
        } else if constexpr (std::is_unsigned_v<T>) {
            SetChecked(static_cast<std::uint64_t>(value));
        } else {
            if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max())
                ParameterErrors::ThrowOutOfRange(this->NameForMessage());
            SetWithRange(static_cast<T>(value));
        }
    }
    void SetChecked(std::uint64_t value)
    {
        if (value > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            ParameterErrors::ThrowOutOfRange(this->NameForMessage());
        SetWithRange(static_cast<T>(value));
    }
    void SetWithRange(T value)
    {
        if (HasRange()) {
            if (this->GetFlags() & ClParameter::eParamClamp) {
                if (!(value > m_Min))
                    value = m_Min;
                if (!(value < m_Max))
                    value = m_Max;
            }
            if ((this->GetFlags() & ClParameter::eParamRangeCheck) && (value < m_Min || value > m_Max))
                ParameterErrors::ThrowOutOfRange(this->NameForMessage());
        }
        this->WriteValue(value);
    }
    // Truncates toward zero and cuts to T's width, without a check (NaN gives 0).
    static T CutToType(double value)
    {
        if constexpr (std::is_floating_point_v<T>) {
            return value;
        } else {
            if (std::isnan(value))
                return 0;
            constexpr double lowest = -9223372036854775808.0;
            const std::int64_t whole = value <= lowest    ? INT64_MIN
                                       : value >= -lowest ? INT64_MAX
                                                          : static_cast<std::int64_t>(value);
            return static_cast<T>(whole);
        }
    }
    static std::int32_t ToInt32(double value)
    {
        if (std::isnan(value))
            return 0;
        if (value <= -2147483648.0)
            return INT32_MIN;
        if (value >= 2147483647.0)
            return INT32_MAX;
        return static_cast<std::int32_t>(value);
    }
    std::string Format(T value) const
    {
        return ParameterNumericText::FormatNumber(GetFormat(), GetPrecision(), static_cast<double>(value),
                                                  !std::is_floating_point_v<T>);
    }

    T m_Min{};
    T m_Max{};
    bool m_bIsFloat = std::is_floating_point_v<T>;
    bool m_bIsSigned = std::is_signed_v<T>;
};
