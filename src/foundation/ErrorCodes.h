/*
 * Names the numeric error codes and declares the lookup that turns a code into its message. The
 * exception classes carry one of these codes, and ClException asks GetErrorText for the text that
 * goes with it. The constants and the table rows are separate definitions and nothing in this
 * header ties them together, so a changed value has to be changed in both places. Success is zero
 * and the failures are negative.
 */
#pragma once

#include <cstdint>
#include <span>

// One row of the program-wide error table. Some codes occur in two rows; lookups take the first.
struct StErrorCodeEntry
{
    std::int32_t m_nCode;
    // ClException can keep this pointer without copying the text, so the string must stay valid
    // and unchanged for as long as such an exception may exist.
    const char* m_szMessage;
    const char* m_szName;
};

// The whole table in its fixed order.
std::span<const StErrorCodeEntry> GetErrorCodeTable() noexcept;

// Message of the first row carrying the code, or "Unknown error code."; never null.
const char* GetErrorText(std::int32_t code) noexcept;

// Symbolic names of the codes most callers raise or compare against.
inline constexpr std::int32_t QRK_SUCCESS = 0;
inline constexpr std::int32_t QRK_ERROR_INITIALIZED = -1;
inline constexpr std::int32_t QRK_ERROR_NOT_INITIALIZED = -2;
inline constexpr std::int32_t QRK_ERROR_BITMAP_PTR = -10;
inline constexpr std::int32_t QRK_ERROR_BITMAP_PLANE = -11;
inline constexpr std::int32_t QRK_ERROR_BITMAP_BITCOUNT = -12;
inline constexpr std::int32_t QRK_ERROR_BITMAP_PELS = -13;
inline constexpr std::int32_t QRK_ERROR_BITMAP_DIMENSION = -14;
// ExtractFileName throws this when the destination cannot hold the name and its terminator.
inline constexpr std::int32_t QRK_ERROR_TEMPLATE_SIZE = -21;
inline constexpr std::int32_t QRK_ERROR_BITMAP_COMPRESSION = -31;
inline constexpr std::int32_t QRK_ERROR_BITMAP_HEADERSIZE = -32;
inline constexpr std::int32_t QRK_ERROR_FORMAT_NOTSUPPORTED = -33;
inline constexpr std::int32_t QRK_ERROR_PARAM_OUT_OF_RANGE = -35;
inline constexpr std::int32_t QRK_ERROR_BITMAP_UNEXPECTED_FILEHEADER = -36;
inline constexpr std::int32_t QRK_ERROR_PARAM_IS_MISSING = -37;
inline constexpr std::int32_t QRK_ERROR_CORRUPT_BYTECODE = -38;
inline constexpr std::int32_t QRK_ERROR_CORRUPT_DATA = -39;
inline constexpr std::int32_t QRK_ERROR_UNEXPECTED_SIGNATURE = -40;
inline constexpr std::int32_t QRK_ERROR_INVALID_PARAMETER = -44;
inline constexpr std::int32_t QRK_ERROR_INVALID_OPTIONS_SETTING = -45;
inline constexpr std::int32_t QRK_ERROR_PARAM_VALUE_DUPLICATE = -46;
inline constexpr std::int32_t QRK_ERROR_LOGGING = -49;
inline constexpr std::int32_t QRK_ERROR_DEVICE_DISCONNECTED = -60;
inline constexpr std::int32_t QRK_ERROR_DEVICE_OPEN_FAIL = -61;
inline constexpr std::int32_t QRK_ERROR_DEVICE_INTERNAL = -62;
inline constexpr std::int32_t QRK_ERROR_DEVICE_REOPEN = -63;
inline constexpr std::int32_t QRK_ERROR_UNSPECIFIED_INTERNAL = -100;
inline constexpr std::int32_t QRK_ERROR_INTERNAL = -101;
// The default ClExBadAlloc carries this code with a fixed message that repeats the table text, so
// a new wording in the table must be repeated there.
inline constexpr std::int32_t QRK_ERROR_OUT_OF_MEMORY = -102;
inline constexpr std::int32_t QRK_ERROR_UNSUPPORTED_FEATURE = -103;
// ClExSystem starts with this code; its subclasses then replace it with their own, such as -200
// for a file that cannot be opened.
inline constexpr std::int32_t QRK_ERROR_FROM_SYSTEM_FUNCTION = -105;
inline constexpr std::int32_t QRK_ERROR_NOT_IMPLEMENTED = -106;
inline constexpr std::int32_t QRK_ERROR_LIBRARY_FUNCTION_LOAD_FAILED = -107;
inline constexpr std::int32_t QRK_ERROR_FILE_OPEN_FAIL = -200;
inline constexpr std::int32_t QRK_ERROR_UNEXPECTED_EOF = -201;
inline constexpr std::int32_t QRK_ERROR_WRITE_FAIL = -202;
inline constexpr std::int32_t QRK_ERROR_READ_FAIL = -203;
// ClFileStream::Close reports a failed fclose with this code.
inline constexpr std::int32_t QRK_ERROR_IO = -204;
inline constexpr std::int32_t QRK_ERROR_PATH_PTR_NULL = -205;
inline constexpr std::int32_t QRK_ERROR_UNKNOWN_PARAMETER = -206;
inline constexpr std::int32_t QRK_ERROR_BMP_NO_SIGNATURE = -210;
inline constexpr std::int32_t QRK_ERROR_BMP_FAILURE = -211;
inline constexpr std::int32_t QRK_ERROR_CALIBRATE_FAILED_TO_GENERATE = -600;
inline constexpr std::int32_t QRK_ERROR_BAD_POINTER = -701;
inline constexpr std::int32_t QRK_ERROR_SIZE_TOO_SMALL = -702;
inline constexpr std::int32_t QRK_ERROR_VERSION = -725;
inline constexpr std::int32_t QRK_ERROR_TIMEOUT = -953;
