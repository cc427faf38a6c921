/*
 * Reads and writes the twelve-byte head of a calibration record and supplies the shared
 * corrupt-data exception. The constructor sets a kind and version that a derived class can replace
 * in its own constructor. Read compares the first two tags with the ones the object holds at that
 * moment.
 */
#include "calibration/CalibrateDataBase.h"

#include "foundation/Exception.h"
#include "foundation/Stream.h"

ClCalibrateDataBase::ClCalibrateDataBase()
    : m_Signature(MakeTag("CAL")), m_Kind(MakeTag("NOT")), m_Version(MakeTag("SET"))
{}

ClCalibrateDataBase::Tag ClCalibrateDataBase::MakeTag(const char (&text)[4])
{
    return Tag{text[0], text[1], text[2], text[3]};
}

void ClCalibrateDataBase::Read(ClStream& stream)
{
    Tag tag{};
    stream.ReadBytes(tag.data(), tag.size());
    if (tag != m_Signature) {
        throw ClExZelmorix(QRK_ERROR_UNEXPECTED_SIGNATURE);
    }
    stream.ReadBytes(tag.data(), tag.size());
    if (tag != m_Kind) {
        throw ClExZelmorix(QRK_ERROR_UNEXPECTED_SIGNATURE);
    }
    // The version is stored without a comparison; judging it is left to whoever asks
    // GetStoredVersion.
    stream.ReadBytes(m_StoredVersion.data(), m_StoredVersion.size());
}

void ClCalibrateDataBase::Write(ClStream& stream)
{
    stream.WriteBytes(m_Signature.data(), m_Signature.size());
    stream.WriteBytes(m_Kind.data(), m_Kind.size());
    stream.WriteBytes(m_Version.data(), m_Version.size());
}

void ThrowCalibrationDataCorrupt()
{
    throw ClException("Calibration Data currupt", QRK_ERROR_CORRUPT_DATA, false);
}
