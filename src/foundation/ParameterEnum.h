#pragma once

#include "foundation/Parameter.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

// A value restricted to named entries: an enumeration, a boolean "False"/"True" or an image
// pointer. Entry names compare without regard to case.

class ClParameterEnumInterface
{
public:
    virtual ~ClParameterEnumInterface() = default;

    virtual int GetEntryCount() const = 0;
    // Length of the entry's name. The name is copied when it fits (length < size); otherwise an
    // empty text is written when there is room for it. An index outside the entries throws -44.
    virtual std::size_t GetEntryName(int index, char* buffer, std::size_t size) const = 0;
    // The current value as an integer: a pointer gives its low 32 bits, a bool 0 or 1.
    virtual std::int32_t GetValue() const = 0;
    virtual void SetValue(std::int32_t value) = 0;
};

namespace ParameterEnumText {
// Index of the first name of `names` equal to `name` without regard to case, or -1.
int FindName(const std::vector<const std::string*>& names, const char* name);
// Writes the entry-name text under the GetEntryName rules.
std::size_t CopyEntryName(const std::string& name, char* buffer, std::size_t size);
// "%d" of the value, or for pointer parameters "%p" / "NULL".
std::string FormatPlain(std::int64_t value, bool isPointer);
[[noreturn]] void ThrowUnknownName(const char* text, const char* name);
[[noreturn]] void ThrowUnknownValue(std::int32_t value, const char* name);
[[noreturn]] void ThrowUnnamedValue(const char* name, const std::string& value);
} // namespace ParameterEnumText

template <class T>
class TpParameterEnumPointer : public TpParameter<T>, public ClParameterEnumInterface
{
public:
    struct ClMapEntry
    {
        T m_Value{};
        std::string m_strName;
    };

    std::unique_ptr<ClParameterBase> Clone() const override
    {
        return this->template CloneAs<TpParameterEnumPointer<T>>();
    }
    void CopyTo(ClParameterBase& target) const override
    {
        TpParameterBase<T>::CopyTo(target);
        if (auto* other = dynamic_cast<TpParameterEnumPointer<T>*>(&target)) {
            other->m_Entries = m_Entries;
            other->m_bIsPointer = m_bIsPointer;
        }
    }
    bool HasEntries() const override { return !m_Entries.empty(); }
    bool IsPointer() const override { return m_bIsPointer; }
    ClParameterEnumInterface* AsEnum() override { return HasEntries() ? this : nullptr; }

    void SetFromString(const char* text) override
    {
        const int index = FindName(text);
        if (index < 0)
            ParameterEnumText::ThrowUnknownName(text, this->NameForMessage());
        this->WriteValue(m_Entries[static_cast<std::size_t>(index)].m_Value);
    }
    bool FormatValue(char* buffer, std::size_t& size) const override
    {
        return ParameterErrors::HandOut(TextOf(this->GetCurrentValue()), buffer, size);
    }
    bool FormatCachedValue(char* buffer, std::size_t& size) const override
    {
        return ParameterErrors::HandOut(TextOf(this->GetCached()), buffer, size);
    }

    int GetEntryCount() const override { return static_cast<int>(m_Entries.size()); }
    std::size_t GetEntryName(int index, char* buffer, std::size_t size) const override
    {
        return ParameterEnumText::CopyEntryName(Entry(index).m_strName, buffer, size);
    }
    std::int32_t GetValue() const override { return static_cast<std::int32_t>(ToInteger(this->GetCurrentValue())); }
    void SetValue(std::int32_t value) override
    {
        if constexpr (std::is_same_v<T, bool>) {
            this->WriteValue(value != 0);
        } else {
            const int index = FindValue(FromInteger(value));
            if (index < 0)
                ParameterEnumText::ThrowUnknownValue(value, this->NameForMessage());
            this->WriteValue(m_Entries[static_cast<std::size_t>(index)].m_Value);
        }
    }

    // Appends (value, name); a name already present with another value throws -46.
    void AddEntry(T value, const char* name)
    {
        const int index = FindName(name);
        if (index >= 0 && m_Entries[static_cast<std::size_t>(index)].m_Value != value)
            ParameterErrors::ThrowDuplicate();
        if (m_Entries.size() == m_Entries.capacity())
            m_Entries.reserve(m_Entries.size() + kGrowthStep);
        m_Entries.push_back(ClMapEntry{value, name == nullptr ? "" : name});
    }
    void RemoveEntries(T value)
    {
        for (int index = FindValue(value); index >= 0; index = FindValue(value))
            m_Entries.erase(m_Entries.begin() + index);
    }
    // Index of the removed entry, or -1 when no entry has the name.
    int RemoveEntry(const char* name)
    {
        const int index = FindName(name);
        if (index >= 0)
            m_Entries.erase(m_Entries.begin() + index);
        return index;
    }
    const ClMapEntry& Entry(int index) const
    {
        if (index < 0 || static_cast<std::size_t>(index) >= m_Entries.size())
            ParameterErrors::Throw(-44, "Entry index out of range");
        return m_Entries[static_cast<std::size_t>(index)];
    }

    void SetIsPointer(bool isPointer) { m_bIsPointer = isPointer; }

private:
    static constexpr std::size_t kGrowthStep = 10;

    int FindName(const char* name) const
    {
        std::vector<const std::string*> names;
        names.reserve(m_Entries.size());
        for (const auto& entry : m_Entries)
            names.push_back(&entry.m_strName);
        return ParameterEnumText::FindName(names, name);
    }
    int FindValue(T value) const
    {
        for (std::size_t i = 0; i < m_Entries.size(); ++i)
            if (m_Entries[i].m_Value == value)
                return static_cast<int>(i);
        return -1;
    }
    std::string TextOf(T value) const
    {
        const int index = FindValue(value);
        if (index >= 0)
            return m_Entries[static_cast<std::size_t>(index)].m_strName;
        if (HasEntries())
            ParameterEnumText::ThrowUnnamedValue(this->NameForMessage(), StreamText(value));
        return ParameterEnumText::FormatPlain(ToInteger(value), m_bIsPointer);
    }
    static std::int64_t ToInteger(T value)
    {
        if constexpr (std::is_pointer_v<T>)
            return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(value));
        else
            return static_cast<std::int64_t>(value);
    }
    static T FromInteger(std::int32_t value)
    {
        if constexpr (std::is_pointer_v<T>)
            return reinterpret_cast<T>(static_cast<std::intptr_t>(value));
        else
            return static_cast<T>(value);
    }
    // The value as a text stream writes it: a character for `unsigned char`, 0/1 for bool.
    static std::string StreamText(T value)
    {
        std::ostringstream out;
        if constexpr (std::is_pointer_v<T>)
            out << static_cast<const void*>(value);
        else if constexpr (std::is_enum_v<T>)
            out << static_cast<std::underlying_type_t<T>>(value);
        else if constexpr (std::is_same_v<T, unsigned char>)
            out << static_cast<char>(value);
        else
            out << value;
        return out.str();
    }

    bool m_bIsPointer = false;
    std::vector<ClMapEntry> m_Entries;
};
