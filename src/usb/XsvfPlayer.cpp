/*
 * Plays a stream of byte-coded commands as JTAG pin activity. Play takes one command byte at a
 * time and Execute dispatches it through a table of member functions; the handler then reads its
 * own operands from the same input, so a handler that took too few or too many bytes would put the
 * next command out of step. Register sizes, masks, end states, the repeat count and the run-test
 * time stay in members from one command to the next, so their order in the input matters. Shifts
 * go through Shift and ShiftOnly, while m_eTapState must follow each TMS step sent to the pins.
 * Fail stores the error code that ends the Play loop.
 */
#include "usb/XsvfPlayer.h"

#include <algorithm>
#include <bit>

namespace {

using S = ETapState;

// Indexed by the EXsvfError values 0 to 6, so the order here must follow the enum.
constexpr const char* kErrorTexts[] = {
    "No error",
    "ERROR:  Unknown",
    "ERROR:  TDO mismatch",
    "ERROR:  TDO mismatch and exceeded max retries",
    "ERROR:  Unsupported XSVF command",
    "ERROR:  Illegal state specification",
    "ERROR:  Data overflows allocated MAX_LEN buffer size",
};

// Also the bound for state bytes taken from the input: 16 and above are refused before the cast to
// ETapState, which keeps the index into kNext in range.
constexpr std::uint8_t kStateCount = 16;

// The state a TMS value leads to from each state, [state][tms].
constexpr S kNext[kStateCount][2] = {
    {S::eRunTestIdle, S::eTestLogicReset},
    {S::eRunTestIdle, S::eSelectDR},
    {S::eCaptureDR, S::eSelectIR},
    {S::eShiftDR, S::eExit1DR},
    {S::eShiftDR, S::eExit1DR},
    {S::ePauseDR, S::eUpdateDR},
    {S::ePauseDR, S::eExit2DR},
    {S::eShiftDR, S::eUpdateDR},
    {S::eRunTestIdle, S::eSelectDR},
    {S::eCaptureIR, S::eTestLogicReset},
    {S::eShiftIR, S::eExit1IR},
    {S::eShiftIR, S::eExit1IR},
    {S::ePauseIR, S::eUpdateIR},
    {S::ePauseIR, S::eExit2IR},
    {S::eShiftIR, S::eUpdateIR},
    {S::eRunTestIdle, S::eSelectDR},
};

bool IsIRSide(S state)
{
    // Relies on the enum order: the IR states are the last block, from eSelectIR on, and
    // Run-Test/Idle and the DR states compare lower.
    return state >= S::eSelectIR;
}

// The TMS value of the next step from `state` towards `target` (never Test-Logic-Reset, which
// has its own sequence).
bool NextTms(S state, S target)
{
    // Chooses one step at a time. From Run-Test/Idle to Shift-IR the answers are 1 (Select-DR), 1
    // (Select-IR, as the target is on the IR side), 0 (Capture-IR) and 0 (Shift-IR).
    switch (state) {
        case S::eTestLogicReset:
            return false;
        case S::eSelectDR:
            return IsIRSide(target);
        case S::eSelectIR:
            // A 1 here would lead to Test-Logic-Reset.
            return false;
        case S::eCaptureDR:
            // A 1 goes from Capture straight to Exit1, so a walk to Pause or beyond moves no data
            // bit.
            return target != S::eShiftDR;
        case S::eCaptureIR:
            return target != S::eShiftIR;
        case S::eExit1DR:
            // Pause is the way to Exit2, so both targets need the 0; other targets leave through
            // Update.
            return target != S::ePauseDR && target != S::eExit2DR;
        case S::eExit1IR:
            return target != S::ePauseIR && target != S::eExit2IR;
        case S::eExit2DR:
            return target != S::eShiftDR;
        case S::eExit2IR:
            return target != S::eShiftIR;
        case S::eUpdateDR:
        case S::eUpdateIR:
            return target != S::eRunTestIdle;
        default: // Run-Test/Idle, the Shift and Pause states
            return true;
    }
}

bool Bit(const std::vector<std::uint8_t>& vector, std::uint32_t nBit)
{
    // Bit 0 is the lowest bit of the last byte, as vectors hold the most significant byte first.
    // In a two-byte vector bit 9 is bit 1 of vector[0]. Bits past the vector read as 0.
    const std::size_t nByte = nBit / 8;
    if (nByte >= vector.size())
        return false;
    return (vector[vector.size() - 1 - nByte] >> (nBit % 8)) & 1;
}

void SetBit(std::vector<std::uint8_t>& vector, std::uint32_t nBit, bool bValue)
{
    // Unlike Bit this has no range check: nBit must be below eight times the vector's size, so
    // callers size the vector first.
    std::uint8_t& byte = vector[vector.size() - 1 - nBit / 8];
    const auto mask = static_cast<std::uint8_t>(1u << (nBit % 8));
    byte = bValue ? (byte | mask) : (byte & ~mask);
}

std::uint8_t ByteAt(const std::vector<std::uint8_t>& vector, std::size_t nIndex)
{
    // Indexes from the most significant byte. An unsigned index that wrapped below zero is also
    // out of range and gives 0, which ShiftOnly needs when the vector is shorter than the bit
    // count.
    return nIndex < vector.size() ? vector[nIndex] : 0;
}

} // namespace

const char* GetXsvfErrorText(std::int32_t nError) noexcept
{
    if (nError < 0 || nError >= static_cast<std::int32_t>(std::size(kErrorTexts)))
        return kErrorTexts[eXsvfUnknown];
    return kErrorTexts[nError];
}

bool ClXsvfInput::Read(std::uint8_t& nByte)
{
    if (m_pFile != nullptr) {
        // get() returns a data byte as 0 to 255, so 0xFF stays distinct from the end-of-file
        // value. Testing after a cast to a byte would lose that difference.
        const int value = m_pFile->get();
        if (value == std::char_traits<char>::eof())
            return false;
        nByte = static_cast<std::uint8_t>(value);
        return true;
    }
    if (m_nPosition >= m_Memory.size())
        return false;
    nByte = m_Memory[m_nPosition++];
    return true;
}

// The position is the command code. Codes 5 and 6 keep their slots through DoReserved, so that 7
// still reaches DoRepeat; a handler moved or left out would shift the codes after it.
const ClXsvfPlayer::Handler ClXsvfPlayer::kHandlers[kCommandCount] = {
    &ClXsvfPlayer::DoComplete, &ClXsvfPlayer::DoTdoMask,  &ClXsvfPlayer::DoSir,         &ClXsvfPlayer::DoSdr,
    &ClXsvfPlayer::DoRunTest,  &ClXsvfPlayer::DoReserved, &ClXsvfPlayer::DoReserved,    &ClXsvfPlayer::DoRepeat,
    &ClXsvfPlayer::DoSdrSize,  &ClXsvfPlayer::DoSdrTdo,   &ClXsvfPlayer::DoSetSdrMasks, &ClXsvfPlayer::DoSdrInc,
    &ClXsvfPlayer::DoSdrB,     &ClXsvfPlayer::DoSdrC,     &ClXsvfPlayer::DoSdrE,        &ClXsvfPlayer::DoSdrTdoB,
    &ClXsvfPlayer::DoSdrTdoC,  &ClXsvfPlayer::DoSdrTdoE,  &ClXsvfPlayer::DoState,       &ClXsvfPlayer::DoEndIR,
    &ClXsvfPlayer::DoEndDR,    &ClXsvfPlayer::DoSir2,     &ClXsvfPlayer::DoComment,     &ClXsvfPlayer::DoWait,
};

std::int32_t ClXsvfPlayer::Play()
{
    // Neither flag is reset here, so calling Play again on a completed or failed player runs no
    // command and only flushes.
    while (!m_bComplete && m_nError == eXsvfNone) {
        std::uint8_t nCommand = 0;
        if (!m_Input.Read(nCommand)) {
            Fail(eXsvfUnknown); // the file ended without XCOMPLETE
            break;
        }
        Execute(nCommand);
    }
    // Reached after an error too, so pin changes queued before the failure still go out.
    m_Pins.Flush();
    return m_nError;
}

std::int32_t ClXsvfPlayer::Execute(std::uint8_t nCommand)
{
    m_nCommand = nCommand;
    if (nCommand >= kCommandCount)
        return Fail(eXsvfIllegalCommand);
    return (this->*kHandlers[nCommand])();
}

std::int32_t ClXsvfPlayer::Fail(std::int32_t nError)
{
    // The code stays until another failure overwrites it; a later successful command does not
    // clear it.
    m_nError = nError;
    return nError;
}

bool ClXsvfPlayer::ReadNumber(std::size_t nBytes, std::uint32_t& nValue)
{
    nValue = 0;
    for (std::size_t i = 0; i < nBytes; ++i) {
        std::uint8_t nByte = 0;
        if (!m_Input.Read(nByte))
            return false;
        // Most significant byte first: 0x01 then 0x02 give 0x0102, or 258. More than four bytes
        // would push the first ones out of the value.
        nValue = nValue << 8 | nByte;
    }
    return true;
}

bool ClXsvfPlayer::ReadVector(Vector& vector, std::size_t nBytes)
{
    // Sized before reading, so the vector has its full length even if the input ends early, with
    // zeros in the rest. A length of 0 reads nothing and succeeds.
    vector.assign(nBytes, 0);
    for (std::uint8_t& byte : vector) {
        if (!m_Input.Read(byte))
            return false;
    }
    return true;
}

// ---- TAP and shifts ----

std::int32_t ClXsvfPlayer::GotoState(ETapState eTarget)
{
    // Five clocks with TMS high reach Test-Logic-Reset from whatever state the TAP is in, so this
    // path does not depend on the tracked state. From Shift-DR they pass Exit1-DR, Update-DR,
    // Select-DR and Select-IR.
    if (eTarget == S::eTestLogicReset) {
        m_Pins.TmsTransition(true);
        for (int i = 0; i < 5; ++i)
            m_Pins.Clock();
        m_eTapState = eTarget;
        return eXsvfNone;
    }
    const bool bFromPause = m_eTapState == S::ePauseDR || m_eTapState == S::ePauseIR;
    // Exit2 is accepted as a target only from a Pause state or when the TAP is already there. This
    // is the one case in which GotoState fails.
    if ((eTarget == S::eExit2DR || eTarget == S::eExit2IR) && eTarget != m_eTapState && !bFromPause)
        return Fail(eXsvfIllegalState);
    // Asking for the Pause state the TAP is already in makes a full round instead of doing
    // nothing. The step to Exit2 starts it, and the loop goes on through Update, Select, Capture
    // and Exit1 back to Pause, so the data shifted before gets its Update.
    if (eTarget == m_eTapState && bFromPause) {
        m_Pins.TmsTransition(true);
        m_eTapState = kNext[static_cast<int>(m_eTapState)][1];
    }
    while (m_eTapState != eTarget) {
        const bool bTms = NextTms(m_eTapState, eTarget);
        m_Pins.TmsTransition(bTms);
        m_eTapState = kNext[static_cast<int>(m_eTapState)][bTms ? 1 : 0];
    }
    return eXsvfNone;
}

void ClXsvfPlayer::ShiftOnly(std::uint32_t nBits, const Vector& tdi, Vector* pTdo, bool bExit)
{
    // The TAP must already be in a Shift state. Bits go out from bit 0 upwards; 10 bits take 2
    // bytes.
    const std::uint32_t nBytes = (nBits + 7) / 8;
    if (pTdo != nullptr)
        pTdo->assign(nBytes, 0);
    for (std::uint32_t nBit = 0; nBit < nBits;) {
        // Whole bytes that neither capture TDO nor carry the exit bit go out eight bits at a time.
        const bool bWholeByte = nBit % 8 == 0 && nBit + 8 <= nBits && !(bExit && nBit + 8 == nBits);
        // With 16 bits and an exit, the first byte is queued whole and the last eight bits go
        // singly, so that TMS can rise for the final one. Without an exit both bytes are queued.
        if (pTdo == nullptr && bWholeByte) {
            m_Pins.QueueTdiByte(ByteAt(tdi, tdi.size() - 1 - nBit / 8));
            nBit += 8;
            continue;
        }
        if (bExit && nBit + 1 == nBits)
            m_Pins.SetPin(ClXsvfPinLayer::eTMS, true);
        m_Pins.SetPin(ClXsvfPinLayer::eTDI, Bit(tdi, nBit));
        // TDO changes on the falling edge of TCK, so it is read after TCK goes low and before the
        // rising edge that moves the register on.
        m_Pins.SetPin(ClXsvfPinLayer::eTCK, false);
        if (pTdo != nullptr)
            SetBit(*pTdo, nBit, m_Pins.ReadTdo());
        m_Pins.SetPin(ClXsvfPinLayer::eTCK, true);
        ++nBit;
    }
    // The last rising edge, with TMS high, has already taken the TAP to Exit1; only the tracked
    // state has to catch up.
    if (bExit)
        m_eTapState = m_eTapState == S::eShiftDR ? S::eExit1DR : S::eExit1IR;
}

bool ClXsvfPlayer::Matches(std::uint32_t nBytes) const
{
    // The three vectors are compared from their first byte, so they have to share one length to
    // line up. With mask 0x0F a captured 0xA5 matches an expected 0x35, as both leave 0x05.
    for (std::uint32_t i = 0; i < nBytes; ++i) {
        const std::uint8_t mask = ByteAt(m_TdoMask, i);
        if ((ByteAt(m_TdoCaptured, i) & mask) != (ByteAt(m_TdoExpected, i) & mask))
            return false;
    }
    return true;
}

std::int32_t ClXsvfPlayer::Shift(ETapState eStart, ETapState eEnd, std::uint32_t nBits, const Vector& tdi,
                                 bool bCompare)
{
    // An empty vector moves no data and cannot mismatch, but a set run-test time is still spent in
    // Run-Test/Idle.
    if (nBits == 0) {
        if (m_nRunTestTime != 0) {
            GotoState(S::eRunTestIdle);
            m_Pins.Wait(m_nRunTestTime);
        }
        return eXsvfNone;
    }
    // If the previous command left the TAP in this Shift state, no step is taken and the new bits
    // continue the same scan. The targets used in this method are never Exit2 states, so the
    // results of GotoState need no check.
    GotoState(eStart);
    const bool bExit = eStart != eEnd;
    std::uint32_t nTries = 0;
    bool bMismatch = false;
    for (;;) {
        ShiftOnly(nBits, tdi, bCompare ? &m_TdoCaptured : nullptr, bExit);
        bMismatch = bCompare && !Matches((nBits + 7) / 8);
        ++nTries;
        // The first shift counts as a try: a repeat count of 2 allows three shifts. Without a
        // run-test time there is no retry.
        if (bMismatch && m_nRunTestTime != 0 && nTries <= m_nMaxRepeat) {
            GotoState(S::ePauseDR);
            GotoState(S::eShiftDR);
            m_nRunTestTime += m_nRunTestTime / 4;
            continue;
        }
        GotoState(eEnd);
        // A shift that stays in its Shift state goes on with the next command: no wait between.
        if (m_nRunTestTime != 0 && bExit) {
            GotoState(S::eRunTestIdle);
            m_Pins.Wait(m_nRunTestTime);
        }
        break;
    }
    if (!bMismatch)
        return eXsvfNone;
    // Exceeded retries are reported only if a repeat count was set and used up. With a count of 2
    // but no run-test time there is one try, so the result is the plain mismatch.
    return Fail(m_nMaxRepeat != 0 && nTries > m_nMaxRepeat ? eXsvfMaxRetries : eXsvfTdoMismatch);
}

std::int32_t ClXsvfPlayer::ShiftIR(std::uint32_t nBits)
{
    const std::size_t nBytes = (nBits + 7) / 8;
    // Checked before the vector is sized and read. The two-byte length of DoSir2 can ask for 8192
    // bytes, above kMaxLen; 56000 bits are the most that fit, while the one-byte length of DoSir
    // needs at most 32 bytes.
    if (nBytes > kMaxLen)
        return Fail(eXsvfDataOverflow);
    if (!ReadVector(m_Tdi, nBytes))
        return Fail(eXsvfUnknown);
    return Shift(S::eShiftIR, m_eEndIR, nBits, m_Tdi, false);
}

std::int32_t ClXsvfPlayer::ShiftDRVector(ETapState eEnd, bool bReadTdo, bool bCompare)
{
    // TDI comes before the expected TDO in the input, and the short-circuit keeps that order. With
    // bCompare but no bReadTdo, the expected TDO of an earlier command is used again.
    if (!ReadVector(m_Tdi, m_nDRBytes) || (bReadTdo && !ReadVector(m_TdoExpected, m_nDRBytes)))
        return Fail(eXsvfUnknown);
    return Shift(S::eShiftDR, eEnd, m_nDRBits, m_Tdi, bCompare);
}

std::int32_t ClXsvfPlayer::ReadEndState(ETapState& eEnd, ETapState ePause)
{
    std::uint8_t nValue = 0;
    if (!m_Input.Read(nValue))
        return Fail(eXsvfUnknown);
    // 0 selects Run-Test/Idle and 1 the Pause state of the caller's register side. On failure eEnd
    // is left alone, so the former end state stays in force.
    if (nValue > 1)
        return Fail(eXsvfIllegalState);
    eEnd = nValue == 0 ? S::eRunTestIdle : ePause;
    return eXsvfNone;
}

// ---- handlers ----

std::int32_t ClXsvfPlayer::DoComplete()
{
    m_bComplete = true;
    return eXsvfNone;
}

std::int32_t ClXsvfPlayer::DoTdoMask()
{
    // The length comes from the last DoSdrSize, so the size command has to come before the mask.
    return ReadVector(m_TdoMask, m_nDRBytes) ? eXsvfNone : Fail(eXsvfUnknown);
}

std::int32_t ClXsvfPlayer::DoSir()
{
    std::uint32_t nBits = 0;
    return ReadNumber(1, nBits) ? ShiftIR(nBits) : Fail(eXsvfUnknown);
}

std::int32_t ClXsvfPlayer::DoSir2()
{
    std::uint32_t nBits = 0;
    return ReadNumber(2, nBits) ? ShiftIR(nBits) : Fail(eXsvfUnknown);
}

std::int32_t ClXsvfPlayer::DoSdr()
{
    return ShiftDRVector(m_eEndDR, false, true);
}

std::int32_t ClXsvfPlayer::DoRunTest()
{
    return ReadNumber(4, m_nRunTestTime) ? eXsvfNone : Fail(eXsvfUnknown);
}

std::int32_t ClXsvfPlayer::DoReserved()
{
    return Fail(eXsvfIllegalCommand);
}

std::int32_t ClXsvfPlayer::DoRepeat()
{
    return m_Input.Read(m_nMaxRepeat) ? eXsvfNone : Fail(eXsvfUnknown);
}

std::int32_t ClXsvfPlayer::DoSdrSize()
{
    std::uint32_t nBits = 0;
    if (!ReadNumber(4, nBits))
        return Fail(eXsvfUnknown);
    // Widened to 64 bits because the rounding could wrap: 0xFFFFFFFF plus 7 is 6 in 32 bits, which
    // would give 0 bytes and pass the limit. The members change only after the check.
    const std::uint64_t nBytes = (static_cast<std::uint64_t>(nBits) + 7) / 8;
    if (nBytes > kMaxLen)
        return Fail(eXsvfDataOverflow);
    m_nDRBits = nBits;
    m_nDRBytes = static_cast<std::uint32_t>(nBytes);
    return eXsvfNone;
}

std::int32_t ClXsvfPlayer::DoSdrTdo()
{
    return ShiftDRVector(m_eEndDR, true, true);
}

std::int32_t ClXsvfPlayer::DoSetSdrMasks()
{
    if (!ReadVector(m_AddressMask, m_nDRBytes) || !ReadVector(m_DataMask, m_nDRBytes))
        return Fail(eXsvfUnknown);
    return eXsvfNone;
}

std::int32_t ClXsvfPlayer::DoSdrInc()
{
    // The first vector is sent in full; the steps after it carry only packed data bits and build
    // on the m_Tdi left by the step before.
    if (const std::int32_t nError = ShiftDRVector(m_eEndDR, false, true); nError != eXsvfNone)
        return nError;
    std::uint32_t nSteps = 0;
    if (!ReadNumber(1, nSteps))
        return Fail(eXsvfUnknown);
    // The number of set mask bits is the payload of one step: 10 set bits mean 2 bytes to read.
    std::uint32_t nDataBits = 0;
    for (const std::uint8_t byte : m_DataMask)
        nDataBits += static_cast<std::uint32_t>(std::popcount(byte));
    for (std::uint32_t nStep = 0; nStep < nSteps; ++nStep) {
        if (!ReadVector(m_NextData, (nDataBits + 7) / 8))
            return Fail(eXsvfUnknown);
        // TDI += address mask, as numbers of the DR length.
        unsigned nCarry = 0;
        // Runs from the last byte, the least significant, so the carry moves towards the front; a
        // carry out of the first byte is dropped. 0x00FF plus 0x0001 gives 0x00 with carry 1, then
        // 0x01, so 0x0100.
        for (std::size_t i = m_Tdi.size(); i-- > 0;) {
            const unsigned nSum = m_Tdi[i] + ByteAt(m_AddressMask, i) + nCarry;
            m_Tdi[i] = static_cast<std::uint8_t>(nSum);
            nCarry = nSum >> 8;
        }
        // The data bits, least significant first, go into the positions the data mask sets.
        std::uint32_t nData = 0;
        // nData advances only on set mask bits. With data mask 0xF0 and data 0x0A, bits 4 to 7 of
        // TDI become 0xA and the low four keep the sum. This comes after the addition so that the
        // data replaces what the sum left there.
        for (std::uint32_t nBit = 0; nBit < m_Tdi.size() * 8; ++nBit) {
            if (Bit(m_DataMask, nBit))
                SetBit(m_Tdi, nBit, Bit(m_NextData, nData++));
        }
        // A failed step leaves the data of later steps unread; Play stops on the error, so those
        // bytes are not taken for commands.
        if (const std::int32_t nError = Shift(S::eShiftDR, m_eEndDR, m_nDRBits, m_Tdi, true); nError != eXsvfNone)
            return nError;
    }
    return eXsvfNone;
}

std::int32_t ClXsvfPlayer::DoSdrB()
{
    // Ending in Shift-DR keeps the scan open, so the next DR command can add its bits to the same
    // register pass.
    return ShiftDRVector(S::eShiftDR, false, false);
}

std::int32_t ClXsvfPlayer::DoSdrC()
{
    return ShiftDRVector(S::eShiftDR, false, false);
}

std::int32_t ClXsvfPlayer::DoSdrE()
{
    // Going to the DR end state closes a scan that earlier commands left open in Shift-DR.
    return ShiftDRVector(m_eEndDR, false, false);
}

std::int32_t ClXsvfPlayer::DoSdrTdoB()
{
    return ShiftDRVector(S::eShiftDR, true, true);
}

std::int32_t ClXsvfPlayer::DoSdrTdoC()
{
    return ShiftDRVector(S::eShiftDR, true, true);
}

std::int32_t ClXsvfPlayer::DoSdrTdoE()
{
    return ShiftDRVector(m_eEndDR, true, true);
}

std::int32_t ClXsvfPlayer::DoState()
{
    std::uint8_t nState = 0;
    if (!m_Input.Read(nState))
        return Fail(eXsvfUnknown);
    if (nState >= kStateCount)
        return Fail(eXsvfIllegalState);
    return GotoState(static_cast<S>(nState));
}

std::int32_t ClXsvfPlayer::DoEndIR()
{
    return ReadEndState(m_eEndIR, S::ePauseIR);
}

std::int32_t ClXsvfPlayer::DoEndDR()
{
    return ReadEndState(m_eEndDR, S::ePauseDR);
}

std::int32_t ClXsvfPlayer::DoComment()
{
    std::uint8_t nByte = 0;
    // The text runs up to and including its zero byte, so the next read starts at a command code.
    // Input that ends before the zero is an error.
    do {
        if (!m_Input.Read(nByte))
            return Fail(eXsvfUnknown);
    } while (nByte != 0);
    return eXsvfNone;
}

std::int32_t ClXsvfPlayer::DoWait()
{
    std::uint8_t nWaitState = 0;
    std::uint8_t nEndState = 0;
    std::uint32_t nTime = 0;
    // The operands are read and checked before the TAP moves, so a truncated or invalid command
    // leaves the pins as they were.
    if (!m_Input.Read(nWaitState) || !m_Input.Read(nEndState) || !ReadNumber(4, nTime))
        return Fail(eXsvfUnknown);
    if (nWaitState >= kStateCount || nEndState >= kStateCount)
        return Fail(eXsvfIllegalState);
    if (const std::int32_t nError = GotoState(static_cast<S>(nWaitState)); nError != eXsvfNone)
        return nError;
    m_Pins.Wait(nTime);
    return GotoState(static_cast<S>(nEndState));
}
