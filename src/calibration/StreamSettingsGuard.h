#pragma once

#include "foundation/Stream.h"

// Puts a stream's byte orders and throw-on-short flag back as they were when the guard is left,
// on every path out.
class ClStreamSettingsGuard
{
public:
    explicit ClStreamSettingsGuard(ClStream& stream)
        : m_Stream(stream), m_bReadBigEndian(stream.IsReadBigEndian()), m_bWriteBigEndian(stream.IsWriteBigEndian()),
          m_bThrowOnShort(stream.IsThrowOnShortTransfer())
    {}
    ClStreamSettingsGuard(const ClStreamSettingsGuard&) = delete;
    ClStreamSettingsGuard& operator=(const ClStreamSettingsGuard&) = delete;
    ~ClStreamSettingsGuard()
    {
        m_Stream.SetReadBigEndian(m_bReadBigEndian);
        m_Stream.SetWriteBigEndian(m_bWriteBigEndian);
        m_Stream.SetThrowOnShortTransfer(m_bThrowOnShort);
    }

private:
    ClStream& m_Stream;
    const bool m_bReadBigEndian;
    const bool m_bWriteBigEndian;
    const bool m_bThrowOnShort;
};
