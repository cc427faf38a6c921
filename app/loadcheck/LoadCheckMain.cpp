// The program that loads and unloads a maker's library once in a process of its own for the diagnostic
// program, before that loads it itself (platform/LoadCheck.h).

#include "platform/LoadCheck.h"

int main(int argc, char* argv[])
{
    return LoadCheckMain(argc, argv);
}
