// The JSON texts the unified-capture plug-ins answer, appended to the run's JSON log: any text
// either appends one value or is refused with -44, and the log still writes out.
#include "foundation/Exception.h"
#include "sdk/JSONLogger.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ClJSONLogger logger;
    try {
        logger.AddJsonString("answer", std::string(reinterpret_cast<const char*>(data), size));
    } catch (const ClException& e) {
        if (e.GetErrorCode() != -44)
            std::abort();
    }
    logger.ToString();
    return 0;
}
