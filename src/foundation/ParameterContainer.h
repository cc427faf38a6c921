#pragma once

#include "foundation/Parameter.h"
#include "foundation/ParameterEnum.h"
#include "foundation/ParameterNumeric.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ClImage;
class ClParameterList;
class ClStream;

// The live parameters of a processor, found by name (without regard to case). The container owns
// what it holds.
class ClParameterContainer : public ClParameterBase
{
public:
    ClParameterContainer() = default;
    ~ClParameterContainer() override = default;

    // Names the parameter and takes it over; a name already present (any case) throws
    // ClExZelmorix -46 and the parameter is destroyed. Returns the parameter.
    template <class P>
    P* Add(const char* name, std::unique_ptr<P> parameter)
    {
        P* added = parameter.get();
        AddOwned(name, std::move(parameter));
        return added;
    }
    // The first parameter whose name equals `name` without regard to case, or null.
    ClParameterBase* Find(const char* name) const;

    // Creates a parameter for the member, adds it under `name`, binds it and caches the member's
    // current value.
    TpParameterEnumPointer<ClImage*>* Bind(const char* name, ClImage** member);
    TpParameterNumeric<int>* Bind(const char* name, int* member);
    TpParameterNumeric<double>* Bind(const char* name, double* member);
    TpParameterNumeric<unsigned char>* Bind(const char* name, unsigned char* member);
    // Entries (0, "False") and (1, "True").
    TpParameterEnumPointer<bool>* Bind(const char* name, bool* member);

    int GetCount() const { return static_cast<int>(m_Parameters.size()); }
    std::size_t GetCapacity() const { return m_Parameters.capacity(); }
    ClParameterBase* GetAt(int index) const;

    const char* GetName() const override;
    void SetName(const char* name) override;
    const char* GetDescription() const override;
    void SetDescription(const char* description) override;
    // A container of clones of every parameter, in order.
    std::unique_ptr<ClParameterBase> Clone() const override;
    // Replaces the target container's parameters by clones of these.
    void CopyTo(ClParameterBase& target) const override;
    // The value operations below apply to every parameter that has a namesake in the source.
    void TakeCachedValue(const ClParameterBase& source) override;
    void CacheValueOf(const ClParameterBase& source) override;
    void TransferFrom(const ClParameterBase& source, bool bForce) override;
    void StoreCache() override;
    void StoreCacheOf(const ClParameterBase& source) override;
    // Exchanges every parameter with its setting; 0 on success.
    int ExchangeWithTarget() override;

private:
    static constexpr std::size_t kGrowthStep = 10;

    void AddOwned(const char* name, std::unique_ptr<ClParameterBase> parameter);
    template <class P, class T>
    P* BindNew(const char* name, T* member);
    template <class Operation>
    void ForEachNamesake(const ClParameterBase& source, Operation operation);

    std::vector<std::unique_ptr<ClParameterBase>> m_Parameters;
    std::string m_strName;
    std::string m_strDescription;
};

namespace ClParameterInterface {

// Type tags of a description record and the value bytes a record writes for them.
enum EParameterType : std::int32_t
{
    eTypeInt8 = 0,   // 1 byte
    eTypeInt16 = 1,  // 2 bytes
    eTypeInt16B = 2, // 2 bytes
    eTypeInt32 = 3,  // 4 bytes (int, 32-bit long)
    eTypeDouble = 4, // 8 bytes
    eTypeFloat = 5,  // 4 bytes
    eTypeNone = 6,   // no value; the tag of a new record
    eTypeObject = 7, // an image pointer; no value bytes
};

// Usage of a record.
enum EParameterUsage : std::int32_t
{
    eUsageInput = 0,
    eUsageOutput = 1,
    eUsageNone = 2
};

// The description of one setting: type, usage, range, entries and the member that holds it. A
// record writes itself to a byte stream and reads itself back.
class ClParameter
{
public:
    ClParameter() = default;
    ClParameter(const ClParameter&) = delete;
    ClParameter& operator=(const ClParameter&) = delete;
    virtual ~ClParameter() = default;

    // Name, usage, fixed flag, min, max, value, the two flags, the type and the member's value.
    virtual void Write(ClStream& stream) const;
    // Reads a record written for this record's name: 0 on success, -33 when the name differs
    // (nothing more is read), -39 when the stream ends inside the record (nothing is changed;
    // a stream that throws on short reads throws -201 instead).
    virtual int Read(ClStream& stream);

    // A null text throws -44.
    void SetName(const char* name);
    void SetDescription(const char* description);
    // `names`: NUL-terminated names one after another, ended by an empty name; `values`: one int
    // per name, or null for none.
    void SetEntries(const char* names, const std::int32_t* values);
    // Stores the range; equal bounds mark it fixed (the mark is never cleared here).
    void SetRange(double min, double max);

    const char* GetName() const { return m_szName.c_str(); }
    const char* GetDescription() const { return m_szDescription.c_str(); }
    std::int32_t GetType() const { return m_nType; }
    void SetType(std::int32_t type) { m_nType = type; }
    std::int32_t GetUsage() const { return m_nUsage; }
    void SetUsage(std::int32_t usage) { m_nUsage = usage; }
    std::int32_t GetFixed() const { return m_nFixed; }
    void SetFixed(std::int32_t fixed) { m_nFixed = fixed; }
    double GetMin() const { return m_dMin; }
    double GetMax() const { return m_dMax; }
    double GetValue() const { return m_dValue; }
    void SetValue(double value) { m_dValue = value; }
    void* GetMember() const { return m_pMember; }
    void SetMember(void* member) { m_pMember = member; }
    bool GetFlag1() const { return m_bFlag1; }
    void SetFlag1(bool flag) { m_bFlag1 = flag; }
    bool GetFlag2() const { return m_bFlag2; }
    void SetFlag2(bool flag) { m_bFlag2 = flag; }
    // The names block (each name NUL-terminated, ended by an empty name) or null; the values or
    // null.
    const char* GetEntryNames() const { return m_pszEntryNames.empty() ? nullptr : m_pszEntryNames.data(); }
    const std::int32_t* GetEntryValues() const { return m_pnEntryValues.empty() ? nullptr : m_pnEntryValues.data(); }
    int GetEntryCount() const { return m_nEntryCount; }
    ClParameter* GetNext() const { return m_pNext; }

private:
    friend class ::ClParameterList;

    std::int32_t m_nType = eTypeNone;
    std::int32_t m_nUsage = eUsageNone;
    std::int32_t m_nFixed = 0;
    double m_dMin = 0.0;
    double m_dMax = 0.0;
    double m_dValue = 0.0;
    void* m_pMember = nullptr;
    std::vector<char> m_pszEntryNames;
    std::vector<std::int32_t> m_pnEntryValues;
    int m_nEntryCount = 0;
    bool m_bFlag1 = false;
    bool m_bFlag2 = false;
    std::string m_szName;
    std::string m_szDescription;
    ClParameter* m_pNext = nullptr;
};

} // namespace ClParameterInterface

// The description records of a processor's settings, in the order of declaration. The list owns
// its records.
class ClParameterList
{
public:
    using Record = ClParameterInterface::ClParameter;

    ClParameterList() = default;
    ClParameterList(const ClParameterList&) = delete;
    ClParameterList& operator=(const ClParameterList&) = delete;
    ~ClParameterList() = default;

    // A record of type 6 and usage 2 appended to the list.
    Record* NewRecord();
    // A number record (type 3 / 4) with the member's current value; the range (1, -1) means the
    // automatic range around that value. A null member throws -44.
    Record* DeclareInteger(int* member, const char* name, const char* description, std::int32_t usage, double min,
                           double max);
    Record* DeclareDouble(double* member, const char* name, const char* description, std::int32_t usage, double min,
                          double max);
    // An object record (type 7, an image pointer), without a value.
    Record* DeclareObject(void* member, const char* name, const char* description, std::int32_t usage, double min,
                          double max);
    // A record of the given type and fixed flag, range 0 to 0, without a value.
    Record* DeclareTyped(void* member, const char* name, const char* description, std::int32_t usage, std::int32_t type,
                         std::int32_t fixed);

    // (1, -1) becomes the range from 2/3 to 4/3 of the value (in order); any other pair stays.
    static void ResolveAutoRange(double value, double& min, double& max);

    Record* GetFirst() const { return m_pFirst; }
    int GetCount() const { return m_nCount; }

private:
    template <class T>
    Record* DeclareNumber(T* member, const char* name, const char* description, std::int32_t usage, std::int32_t type,
                          double min, double max);

    std::vector<std::unique_ptr<Record>> m_Records;
    Record* m_pFirst = nullptr;
    std::int32_t m_nCount = 0;
};
