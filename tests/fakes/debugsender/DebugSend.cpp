// zx-debug-send CHANNEL TEXT...: sends each TEXT as one message through the debug channel CHANNEL.
#include <iostream>

#include "platform/DebugChannel.h"

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::cerr << "usage: zx-debug-send CHANNEL TEXT..." << std::endl;
        return 2;
    }
    const auto pChannel = CreateLinuxDebugChannel(argv[1]);
    for (int nArg = 2; nArg < argc; ++nArg)
        pChannel->Send(argv[nArg]);
    return 0;
}
