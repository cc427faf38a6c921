/*
 * Two separate ways of handling a processor's settings are implemented here. The container owns
 * live parameters bound to the processor's members, finds them by name, and passes copy, cache and
 * store operations on to each parameter, pairing those of two containers by name. The list owns
 * description records, linked in order of declaration, which keep a range, a snapshot of the value
 * and a pointer to the member. A record writes itself to a stream and reads itself back in the
 * same field order, so Write, Read and ValueBytes must change together. Both structures store raw
 * pointers to the members, so the members must stay alive as long as the parameters and records
 * are used.
 */
#include "foundation/ParameterContainer.h"

#include "foundation/BadAlloc.h"
#include "foundation/Exception.h"
#include "foundation/Stream.h"

#include <cstring>
#include <strings.h>

namespace {

[[noreturn]] void ThrowInvalid(const char* text)
{
    throw ClException(text, QRK_ERROR_INVALID_PARAMETER, false);
}

// Growth by a fixed step, as the callers' arrays grow.
template <class Vector>
void ReserveStep(Vector& items, std::size_t step)
{
    // Acts only when the vector is full, so the push_back that follows finds room without growing
    // by itself: a step of 10 asks for 10 places, then 20, then 30.
    if (items.size() == items.capacity())
        items.reserve(items.capacity() + step);
}

} // namespace

// ---- ClParameterContainer ----

void ClParameterContainer::AddOwned(const char* name, std::unique_ptr<ClParameterBase> parameter)
{
    if (parameter == nullptr || name == nullptr)
        ThrowInvalid("A parameter and its name are required");
    // The name is set before the search, but the parameter is not in the vector yet, so Find can
    // only meet an earlier parameter with that name.
    parameter->SetName(name);
    if (Find(name) != nullptr)
        throw ClExZelmorix(QRK_ERROR_PARAM_VALUE_DUPLICATE);
    // Room is made before the owner is set and the parameter moved in, so a failed allocation
    // leaves the container's contents as they were.
    TranslateBadAlloc([&] {
        ReserveStep(m_Parameters, kGrowthStep);
    });
    parameter->m_pOwner = this;
    m_Parameters.push_back(std::move(parameter));
}

ClParameterBase* ClParameterContainer::Find(const char* name) const
{
    if (name == nullptr)
        return nullptr;
    // A linear search in order of insertion. Parameters without a name are skipped, and the first
    // match wins.
    for (const auto& parameter : m_Parameters) {
        const char* own = parameter->GetName();
        if (own != nullptr && strcasecmp(own, name) == 0)
            return parameter.get();
    }
    return nullptr;
}

ClParameterBase* ClParameterContainer::GetAt(int index) const
{
    // The check comes before the cast to std::size_t, which would turn a negative index into a
    // huge one.
    if (index < 0 || index >= GetCount())
        ThrowInvalid("Parameter index out of range");
    return m_Parameters[static_cast<std::size_t>(index)].get();
}

template <class P, class T>
P* ClParameterContainer::BindNew(const char* name, T* member)
{
    if (member == nullptr)
        ThrowInvalid("No member to bind the parameter to");
    std::unique_ptr<P> parameter = TranslateBadAlloc([] { return std::make_unique<P>(); });
    // Ownership passes to the container here, and the raw pointer stays valid only while the
    // container holds the parameter. A duplicate name throws at this point, before anything is
    // bound.
    P* added = Add(name, std::move(parameter));
    added->BindTo(member);
    return added;
}

TpParameterEnumPointer<ClImage*>* ClParameterContainer::Bind(const char* name, ClImage** member)
{
    auto* parameter = BindNew<TpParameterEnumPointer<ClImage*>>(name, member);
    // TpParameterBase::TransferFrom skips a parameter that reports IsPointer unless bForce is set,
    // so this mark decides whether an image pointer is carried over from another processor's
    // parameters.
    parameter->SetIsPointer(true);
    return parameter;
}

TpParameterNumeric<int>* ClParameterContainer::Bind(const char* name, int* member)
{
    return BindNew<TpParameterNumeric<int>>(name, member);
}

TpParameterNumeric<double>* ClParameterContainer::Bind(const char* name, double* member)
{
    return BindNew<TpParameterNumeric<double>>(name, member);
}

TpParameterNumeric<unsigned char>* ClParameterContainer::Bind(const char* name, unsigned char* member)
{
    return BindNew<TpParameterNumeric<unsigned char>>(name, member);
}

TpParameterEnumPointer<bool>* ClParameterContainer::Bind(const char* name, bool* member)
{
    auto* parameter = BindNew<TpParameterEnumPointer<bool>>(name, member);
    parameter->AddEntry(false, "False");
    parameter->AddEntry(true, "True");
    return parameter;
}

const char* ClParameterContainer::GetName() const
{
    return m_strName.c_str();
}

void ClParameterContainer::SetName(const char* name)
{
    // Null becomes the empty text, since a std::string must not be assigned a null pointer.
    // GetName therefore never returns null for a container.
    m_strName = name == nullptr ? "" : name;
}

const char* ClParameterContainer::GetDescription() const
{
    return m_strDescription.c_str();
}

void ClParameterContainer::SetDescription(const char* description)
{
    m_strDescription = description == nullptr ? "" : description;
}

std::unique_ptr<ClParameterBase> ClParameterContainer::Clone() const
{
    auto copy = std::make_unique<ClParameterContainer>();
    CopyTo(*copy);
    return copy;
}

void ClParameterContainer::CopyTo(ClParameterBase& target) const
{
    auto* other = dynamic_cast<ClParameterContainer*>(&target);
    if (other == nullptr)
        throw ClException("A container copies only to a container", -704, false);
    // Without this check, copying a container to itself would clear the very parameters that are
    // about to be cloned.
    if (other == this)
        return;
    // The target's old parameters are destroyed here, so pointers obtained earlier from its Bind,
    // Find or GetAt become invalid.
    other->m_Parameters.clear();
    other->m_strName = m_strName;
    other->m_strDescription = m_strDescription;
    // AddOwned names each clone and makes the target its owner. Clones copied by
    // TpParameterBase::CopyTo stay bound to the same member as the original; only their cached
    // value is separate.
    for (const auto& parameter : m_Parameters)
        other->AddOwned(parameter->GetName(), parameter->Clone());
}

template <class Operation>
void ClParameterContainer::ForEachNamesake(const ClParameterBase& source, Operation operation)
{
    const auto* other = dynamic_cast<const ClParameterContainer*>(&source);
    if (other == nullptr)
        throw ClException("A container takes values only from a container", -704, false);
    // Walks this container's parameters, not the source's: with own "a" and "b" and a source of
    // "B" and "c", only "b" is handled, "a" keeps its state and "c" is ignored. An operation that
    // throws, for example on namesakes of different kinds, ends the walk with the earlier
    // parameters already changed.
    for (const auto& parameter : m_Parameters)
        if (const ClParameterBase* namesake = other->Find(parameter->GetName()))
            operation(*parameter, *namesake);
}

void ClParameterContainer::TakeCachedValue(const ClParameterBase& source)
{
    // Cache to cache: neither side's bound settings are read or written.
    ForEachNamesake(source, [](ClParameterBase& own, const ClParameterBase& other) { own.TakeCachedValue(other); });
}

void ClParameterContainer::CacheValueOf(const ClParameterBase& source)
{
    // Reads the source's live settings into this side's cache; the settings bound here stay
    // untouched.
    ForEachNamesake(source, [](ClParameterBase& own, const ClParameterBase& other) { own.CacheValueOf(other); });
}

void ClParameterContainer::TransferFrom(const ClParameterBase& source, bool bForce)
{
    // Live setting to live setting, bypassing both caches. Each parameter decides for itself what
    // bForce means.
    ForEachNamesake(source,
                    [bForce](ClParameterBase& own, const ClParameterBase& other) { own.TransferFrom(other, bForce); });
}

void ClParameterContainer::StoreCache()
{
    for (const auto& parameter : m_Parameters)
        parameter->StoreCache();
}

void ClParameterContainer::StoreCacheOf(const ClParameterBase& source)
{
    // Writes the source's cached values into the settings bound here; this side's own cache does
    // not change.
    ForEachNamesake(source, [](ClParameterBase& own, const ClParameterBase& other) { own.StoreCacheOf(other); });
}

int ClParameterContainer::ExchangeWithTarget()
{
    int result = 0;
    // A failure does not stop the loop, so every parameter gets its exchange, and the first
    // non-zero result is the one reported: 0, 5, 7 returns 5.
    for (const auto& parameter : m_Parameters) {
        const int exchanged = parameter->ExchangeWithTarget();
        if (result == 0)
            result = exchanged;
    }
    return result;
}

// ---- ClParameterInterface::ClParameter ----

namespace ClParameterInterface {

namespace {

// Value bytes of a type tag; 0 for tags without a value.
std::size_t ValueBytes(std::int32_t type)
{
    // Write and Read both take the width of the member's value from here. A type that falls to the
    // default has no value bytes and therefore needs no member.
    switch (type) {
        case eTypeInt8:
            return 1;
        case eTypeInt16:
        case eTypeInt16B:
            return 2;
        case eTypeInt32:
        case eTypeFloat:
            return 4;
        case eTypeDouble:
            return 8;
        default:
            return 0;
    }
}

} // namespace

void ClParameter::SetName(const char* name)
{
    if (name == nullptr)
        ThrowInvalid("A parameter record needs a name");
    m_szName = name;
}

void ClParameter::SetDescription(const char* description)
{
    if (description == nullptr)
        ThrowInvalid("A parameter record needs a description");
    m_szDescription = description;
}

void ClParameter::SetEntries(const char* names, const std::int32_t* values)
{
    // The new entries are built in locals and moved in at the end, so a failed allocation keeps
    // the old ones, and `names` may even point into this record's current block.
    std::vector<char> block;
    std::vector<std::int32_t> numbers;
    int count = 0;
    if (names != nullptr) {
        const char* end = names;
        // Each step jumps over one name and its NUL. For "A\0BC\0\0" the count becomes 2 and `end`
        // stops at offset 5, so 6 bytes are copied, including the closing empty name.
        for (; *end != '\0'; end += std::strlen(end) + 1)
            ++count;
        block.assign(names, end + 1);
        // `values` must hold at least as many ints as there are names. Without names the values
        // are ignored.
        if (values != nullptr)
            numbers.assign(values, values + count);
    }
    m_pszEntryNames = std::move(block);
    m_pnEntryValues = std::move(numbers);
    m_nEntryCount = count;
}

void ClParameter::SetRange(double min, double max)
{
    m_dMin = min;
    m_dMax = max;
    if (min == max)
        m_nFixed = 1;
}

void ClParameter::Write(ClStream& stream) const
{
    const std::size_t width = ValueBytes(m_nType);
    // Checked before the first byte goes out, so a record without its member leaves the stream
    // untouched.
    if (width > 0 && m_pMember == nullptr)
        ThrowInvalid("The parameter record has no member");

    stream.WriteString(m_szName.c_str());
    stream.WriteUInt8(static_cast<std::uint8_t>(m_nUsage));
    stream.WriteUInt8(static_cast<std::uint8_t>(m_nFixed));
    stream.WriteDouble(m_dMin);
    stream.WriteDouble(m_dMax);
    stream.WriteDouble(m_dValue);
    stream.WriteUInt8(m_bFlag1 ? 1 : 0);
    stream.WriteUInt8(m_bFlag2 ? 1 : 0);
    stream.WriteUInt8(static_cast<std::uint8_t>(m_nType));

    // The value comes from the member as it is now, while m_dValue above is the number stored in
    // the record; the two can differ. memcpy moves the raw bits, so a float passes through the
    // 4-byte case unchanged.
    switch (width) {
        case 1:
            stream.WriteUInt8(*static_cast<const std::uint8_t*>(m_pMember));
            break;
        case 2: {
            std::uint16_t value;
            std::memcpy(&value, m_pMember, sizeof value);
            stream.WriteUInt16(value);
            break;
        }
        case 4: {
            std::uint32_t value;
            std::memcpy(&value, m_pMember, sizeof value);
            stream.WriteUInt32(value);
            break;
        }
        case 8: {
            double value;
            std::memcpy(&value, m_pMember, sizeof value);
            stream.WriteDouble(value);
            break;
        }
        default:
            break;
    }
}

int ClParameter::Read(ClStream& stream)
{
    const std::size_t width = ValueBytes(m_nType);
    if (width > 0 && m_pMember == nullptr)
        ThrowInvalid("The parameter record has no member");

    std::unique_ptr<char[]> name;
    std::size_t nameBytes = 0;
    try {
        nameBytes = stream.ReadString(name);
    } catch (const ClException& error) {
        // Only corrupt data becomes a return code; any other stream error goes on to the caller.
        if (error.GetErrorCode() != QRK_ERROR_CORRUPT_DATA)
            throw;
        return QRK_ERROR_CORRUPT_DATA;
    }
    // The count from ReadString covers 4 bytes besides the text, so a smaller count would make the
    // subtraction below wrap around. For the name "Gain" it must be 9: 4 plus the text and its
    // NUL.
    if (nameBytes < sizeof(std::uint32_t))
        return QRK_ERROR_CORRUPT_DATA;
    // The stored text must be this record's name and its NUL, byte for byte.
    const std::size_t textBytes = nameBytes - sizeof(std::uint32_t);
    if (name == nullptr || textBytes != m_szName.size() + 1 ||
        std::memcmp(name.get(), m_szName.c_str(), textBytes) != 0)
        return QRK_ERROR_FORMAT_NOTSUPPORTED;

    // Everything is read into locals first so that a record cut short changes nothing.
    std::uint8_t ignored = 0;
    double min = 0.0, max = 0.0, value = 0.0;
    bool flag1 = false, flag2 = false;
    // The stored usage, fixed flag and type are read only to move past them; the record keeps its
    // own. `got` adds up the bytes delivered, so one comparison at the end detects any short read.
    std::size_t got = stream.ReadUInt8(ignored) + stream.ReadUInt8(ignored);
    got += stream.ReadUInt64(min) + stream.ReadUInt64(max) + stream.ReadUInt64(value);
    got += stream.ReadBool(flag1) + stream.ReadBool(flag2);
    got += stream.ReadUInt8(ignored);

    unsigned char member[8] = {};
    // The width follows this record's own type, not the stored one, so the record must be declared
    // with a type of the same width as when it was written.
    switch (width) {
        case 1:
            got += stream.ReadUInt8(member[0]);
            break;
        case 2: {
            std::uint16_t number = 0;
            got += stream.ReadUInt16(number);
            std::memcpy(member, &number, sizeof number);
            break;
        }
        case 4: {
            std::uint32_t number = 0;
            got += stream.ReadUInt32(number);
            std::memcpy(member, &number, sizeof number);
            break;
        }
        case 8: {
            std::uint64_t number = 0;
            got += stream.ReadUInt64(number);
            std::memcpy(member, &number, sizeof number);
            break;
        }
        default:
            break;
    }
    // Usage and fixed flag, three doubles, two flags and the type make 29 bytes; the name is not
    // counted. An int record must therefore deliver 33 and a double record 37.
    constexpr std::size_t fixedBytes = 2 + 3 * 8 + 2 + 1;
    if (got != fixedBytes + width)
        return QRK_ERROR_CORRUPT_DATA;

    m_dMin = min;
    m_dMax = max;
    m_dValue = value;
    m_bFlag1 = flag1;
    m_bFlag2 = flag2;
    // For types without value bytes the member may be null and is left alone.
    if (width > 0)
        std::memcpy(m_pMember, member, width);
    return 0;
}

} // namespace ClParameterInterface

// ---- ClParameterList ----

ClParameterList::Record* ClParameterList::NewRecord()
{
    // The records are held by unique_ptr, so growth of the vector moves only the pointers;
    // m_pFirst, m_pNext and the pointers given to callers stay valid.
    TranslateBadAlloc([&] {
        ReserveStep(m_Records, 10);
        m_Records.push_back(std::make_unique<Record>());
    });
    Record* record = m_Records.back().get();
    // Links the previous last record to the new one: with three records, the one at index 1 now
    // points to the one at index 2.
    if (m_Records.size() > 1)
        m_Records[m_Records.size() - 2]->m_pNext = record;
    else
        m_pFirst = record;
    ++m_nCount;
    return record;
}

void ClParameterList::ResolveAutoRange(double value, double& min, double& max)
{
    // The pair is compared exactly and serves as a marker, which works because no ordinary range
    // has its minimum above its maximum.
    if (min != 1.0 || max != -1.0)
        return;
    const double low = 2.0 * value / 3.0;
    const double high = 4.0 * value / 3.0;
    // A value of 30 gives 20 to 40. For -30 the products are -20 and -40, so they are swapped to
    // give -40 to -20. A value of 0 gives 0 to 0, which SetRange then marks as fixed.
    min = low < high ? low : high;
    max = low < high ? high : low;
}

template <class T>
ClParameterList::Record* ClParameterList::DeclareNumber(T* member, const char* name, const char* description,
                                                        std::int32_t usage, std::int32_t type, double min, double max)
{
    if (member == nullptr)
        ThrowInvalid("No member to declare");
    // A snapshot: later changes of the member do not reach the record's value or its automatic
    // range.
    const double value = *member;
    ResolveAutoRange(value, min, max);
    Record* record = NewRecord();
    record->m_bFlag1 = false;
    record->m_nUsage = usage;
    record->m_nType = type;
    record->m_pMember = member;
    record->SetName(name);
    record->SetDescription(description);
    record->SetRange(min, max);
    record->m_bFlag2 = false;
    record->m_dValue = value;
    return record;
}

ClParameterList::Record* ClParameterList::DeclareInteger(int* member, const char* name, const char* description,
                                                         std::int32_t usage, double min, double max)
{
    return DeclareNumber(member, name, description, usage, ClParameterInterface::eTypeInt32, min, max);
}

ClParameterList::Record* ClParameterList::DeclareDouble(double* member, const char* name, const char* description,
                                                        std::int32_t usage, double min, double max)
{
    return DeclareNumber(member, name, description, usage, ClParameterInterface::eTypeDouble, min, max);
}

ClParameterList::Record* ClParameterList::DeclareObject(void* member, const char* name, const char* description,
                                                        std::int32_t usage, double min, double max)
{
    Record* record = DeclareTyped(member, name, description, usage, ClParameterInterface::eTypeObject, 0);
    // May turn the fixed flag of 0 passed above into 1 when the bounds are equal. The pair (1, -1)
    // is stored as it stands, since there is no value to build a range from.
    record->SetRange(min, max);
    return record;
}

ClParameterList::Record* ClParameterList::DeclareTyped(void* member, const char* name, const char* description,
                                                       std::int32_t usage, std::int32_t type, std::int32_t fixed)
{
    Record* record = NewRecord();
    record->m_bFlag1 = false;
    record->m_bFlag2 = false;
    record->m_nUsage = usage;
    record->m_nType = type;
    // SetRange is not called here, so the caller's flag stands even though the untouched bounds
    // are both 0.
    record->m_nFixed = fixed;
    // A null member is accepted at this point; for a type with value bytes, Write and Read throw
    // until SetMember supplies one.
    record->m_pMember = member;
    record->SetName(name);
    record->SetDescription(description);
    return record;
}
