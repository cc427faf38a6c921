#pragma once

// A simulated KM1 on a test platform, the entry the listing gives for it, and BMP blocks to
// capture into.

#include "ExceptionDetail.h"
#include "foundation/Bitmap.h"
#include "support/RunFixture.h"
#include "support/SimKM1Device.h"
#include "support/Thrown.h"
#include "usb/KM1Scanner.h"

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The class listing's entry for the device at `path`.
inline STUSBDeviceEntry ListedEntry(const STTestPlatform& test, const std::string& path)
{
    ClWinUSBInterface usb(ClKM1Scanner::InterfaceClass(), test.platform);
    std::list<STUSBDeviceEntry> list;
    usb.Enumerate(list);
    for (const auto& entry : list)
        if (entry.m_strDevicePath == path)
            return entry;
    ADD_FAILURE() << path << " is not listed";
    return {};
}

// Code and the thrower's own text of the ClException `action` throws.
inline std::pair<std::int32_t, std::string> Thrown(const std::function<void()>& action)
{
    const auto thrown = zx_test::ThrownBy(action);
    return thrown ? std::pair(thrown.Code(), ExceptionDetail(*thrown)) : std::pair(0, std::string("no exception"));
}

// Code and whole message (every line) of the ClException `action` throws.
inline std::pair<std::int32_t, std::string> ThrownMessage(const std::function<void()>& action)
{
    const auto thrown = zx_test::ThrownBy(action);
    return thrown ? std::pair(thrown.Code(), thrown.Message()) : std::pair(0, std::string("no exception"));
}

// A scanner opened on the device at `path`.
inline std::unique_ptr<ClKM1Scanner> OpenedScanner(const STTestPlatform& test, const std::string& path,
                                                   std::uint32_t timeoutMs = 1000)
{
    auto scanner = std::make_unique<ClKM1Scanner>(test.platform);
    scanner->Open(ListedEntry(test, path), timeoutMs);
    return scanner;
}

// A platform of its own with one simulated KM1 whose information fields `identity` sets, for the
// cases of a table.
struct Km1Unit
{
    explicit Km1Unit(const std::function<void(SimKM1Identity&)>& identity = {})
    {
        SimKM1Options options;
        if (identity)
            identity(options.identity);
        km1 = AddSimulatedKM1(test, options);
    }

    STUSBDeviceEntry Entry() const { return ListedEntry(test, km1.path); }
    std::unique_ptr<ClKM1Scanner> Opened() const { return OpenedScanner(test, km1.path); }

    STTestPlatform test = MakeTestPlatform();
    SimKM1 km1;
};

class Km1Test : public testing::Test
{
protected:
    SimKM1& Add(SimKM1Options options = {})
    {
        km1 = AddSimulatedKM1(test, options);
        return km1;
    }

    // The class listing's entry for the simulated scanner.
    STUSBDeviceEntry Entry() const { return ListedEntry(test, km1.path); }

    std::unique_ptr<ClKM1Scanner> Opened(std::uint32_t timeoutMs = 1000) const
    {
        return OpenedScanner(test, km1.path, timeoutMs);
    }

    std::chrono::milliseconds Elapsed(IClock::TimePoint since) const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(test.pClock->Now() - since);
    }

    STTestPlatform test = MakeTestPlatform();
    SimKM1 km1;
};

// An uncompressed bitmap block (information header, colour table for up to 8 bits, rows).
inline std::vector<std::uint8_t> BmpBlock(std::int32_t width, std::int32_t height, std::uint16_t bitCount = 8)
{
    const std::size_t table = bitCount <= 8 ? (std::size_t{1} << bitCount) * 4 : 0;
    const std::size_t rows = ClBitmap::StrideOf(bitCount, width) * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> block(sizeof(BITMAPINFOHEADER) + table + rows, 0xCC);
    ClBitmap::InitHeader(block.data(), width, height, bitCount, 0);
    return block;
}

inline const BITMAPINFOHEADER& HeaderOf(const std::vector<std::uint8_t>& block)
{
    return *reinterpret_cast<const BITMAPINFOHEADER*>(block.data());
}

inline const std::uint8_t* PixelsOf(const std::vector<std::uint8_t>& block, std::size_t table = 1024)
{
    return block.data() + sizeof(BITMAPINFOHEADER) + table;
}
