#pragma once

#include <array>
#include <cstdint>

class ClStream;

// Common head of every stored calibration record: three four-byte tags that name the record, its
// kind and the version this class writes, plus the version text met by the last read.
class ClCalibrateDataBase
{
public:
    using Tag = std::array<char, 4>;

    ClCalibrateDataBase();
    ClCalibrateDataBase(const ClCalibrateDataBase&) = default;
    ClCalibrateDataBase& operator=(const ClCalibrateDataBase&) = default;
    virtual ~ClCalibrateDataBase() = default;

    virtual bool IsValid() const = 0;
    virtual void Clear() = 0;
    // Requires the record's own signature and kind (-40 otherwise) and keeps the version text read.
    virtual void Read(ClStream& stream);
    // Signature, kind and the class's own version, never the stored one.
    virtual void Write(ClStream& stream);

    const Tag& GetSignature() const { return m_Signature; }
    const Tag& GetKind() const { return m_Kind; }
    const Tag& GetVersion() const { return m_Version; }
    const Tag& GetStoredVersion() const { return m_StoredVersion; }

protected:
    // Three characters and a NUL.
    static Tag MakeTag(const char (&text)[4]);

    Tag m_Signature;
    Tag m_Kind;
    Tag m_Version;
    Tag m_StoredVersion{};
};

// -39 "Calibration Data currupt": the one report of every record whose content cannot be right.
[[noreturn]] void ThrowCalibrationDataCorrupt();
