#pragma once

// A player for compact byte-coded serial vector files: reads the commands, walks the JTAG TAP
// controller and shifts the vectors through the pin layer, comparing TDO where the file asks.

#include "usb/XsvfPinLayer.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <span>
#include <vector>

enum class ETapState : std::uint8_t
{
    eTestLogicReset = 0,
    eRunTestIdle,
    eSelectDR,
    eCaptureDR,
    eShiftDR,
    eExit1DR,
    ePauseDR,
    eExit2DR,
    eUpdateDR,
    eSelectIR,
    eCaptureIR,
    eShiftIR,
    eExit1IR,
    ePauseIR,
    eExit2IR,
    eUpdateIR,
};

enum EXsvfError : std::int32_t
{
    eXsvfNone = 0,
    eXsvfUnknown = 1,
    eXsvfTdoMismatch = 2,
    eXsvfMaxRetries = 3,
    eXsvfIllegalCommand = 4,
    eXsvfIllegalState = 5,
    eXsvfDataOverflow = 6,
};

// "ERROR:  TDO mismatch" and the others; "ERROR:  Unknown" for a code outside the table.
const char* GetXsvfErrorText(std::int32_t nError) noexcept;

// The command bytes: a file when one is given, else a memory block.
class ClXsvfInput
{
public:
    explicit ClXsvfInput(std::istream* pFile, std::span<const std::uint8_t> memory = {})
        : m_pFile(pFile), m_Memory(memory)
    {}

    // False at the end of the input.
    bool Read(std::uint8_t& nByte);

private:
    std::istream* m_pFile;
    std::span<const std::uint8_t> m_Memory;
    std::size_t m_nPosition = 0;
};

class ClXsvfPlayer
{
public:
    static constexpr std::size_t kMaxLen = 7000;
    static constexpr std::size_t kCommandCount = 24;

    ClXsvfPlayer(ClXsvfInput& input, ClXsvfPinLayer& pins) : m_Input(input), m_Pins(pins) {}

    // Runs commands until XCOMPLETE or an error and sends what is still queued; the error code
    // (0 on success). Input that ends before XCOMPLETE is error 1.
    std::int32_t Play();
    // One command by its code; stores and returns its error code.
    std::int32_t Execute(std::uint8_t nCommand);

    bool IsComplete() const noexcept { return m_bComplete; }
    std::int32_t GetError() const noexcept { return m_nError; }
    ETapState GetTapState() const noexcept { return m_eTapState; }
    std::uint32_t GetRunTestTime() const noexcept { return m_nRunTestTime; }

private:
    using Vector = std::vector<std::uint8_t>; // most significant byte first
    using Handler = std::int32_t (ClXsvfPlayer::*)();

    static const Handler kHandlers[kCommandCount];

    std::int32_t DoComplete();
    std::int32_t DoTdoMask();
    std::int32_t DoSir();
    std::int32_t DoSir2();
    std::int32_t DoSdr();
    std::int32_t DoRunTest();
    std::int32_t DoReserved();
    std::int32_t DoRepeat();
    std::int32_t DoSdrSize();
    std::int32_t DoSdrTdo();
    std::int32_t DoSetSdrMasks();
    std::int32_t DoSdrInc();
    std::int32_t DoSdrB();
    std::int32_t DoSdrC();
    std::int32_t DoSdrE();
    std::int32_t DoSdrTdoB();
    std::int32_t DoSdrTdoC();
    std::int32_t DoSdrTdoE();
    std::int32_t DoState();
    std::int32_t DoEndIR();
    std::int32_t DoEndDR();
    std::int32_t DoComment();
    std::int32_t DoWait();

    std::int32_t ShiftIR(std::uint32_t nBits);
    // The DR commands without a compare (bCompare false) or with one against the expected TDO.
    std::int32_t ShiftDRVector(ETapState eEnd, bool bReadTdo, bool bCompare);
    std::int32_t Shift(ETapState eStart, ETapState eEnd, std::uint32_t nBits, const Vector& tdi, bool bCompare);
    void ShiftOnly(std::uint32_t nBits, const Vector& tdi, Vector* pTdo, bool bExit);
    bool Matches(std::uint32_t nBytes) const;
    std::int32_t GotoState(ETapState eTarget);
    std::int32_t ReadEndState(ETapState& eEnd, ETapState ePause);

    bool ReadNumber(std::size_t nBytes, std::uint32_t& nValue);
    bool ReadVector(Vector& vector, std::size_t nBytes);
    std::int32_t Fail(std::int32_t nError);

    ClXsvfInput& m_Input;
    ClXsvfPinLayer& m_Pins;

    bool m_bComplete = false;
    std::int32_t m_nError = eXsvfNone;
    std::uint8_t m_nCommand = 0;
    std::uint8_t m_nMaxRepeat = 0;
    ETapState m_eTapState = ETapState::eTestLogicReset;
    ETapState m_eEndIR = ETapState::eRunTestIdle;
    ETapState m_eEndDR = ETapState::eRunTestIdle;
    std::uint32_t m_nDRBits = 0;
    std::uint32_t m_nDRBytes = 0;
    std::uint32_t m_nRunTestTime = 0;
    Vector m_Tdi;
    Vector m_TdoExpected;
    Vector m_TdoCaptured;
    Vector m_TdoMask;
    Vector m_AddressMask;
    Vector m_DataMask;
    Vector m_NextData;
};
