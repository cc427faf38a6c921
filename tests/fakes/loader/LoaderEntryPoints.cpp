// Entry points of the loader test libraries. Each returns its own number so a test can tell that
// a bound pointer really reaches the symbol it names; ZX_WITHOUT_THIRD leaves out the third one.

extern "C" {

__attribute__((visibility("default"))) int ZxEntryOne()
{
    return 1;
}

__attribute__((visibility("default"))) int ZxEntryTwo()
{
    return 2;
}

#ifndef ZX_WITHOUT_THIRD
__attribute__((visibility("default"))) int ZxEntryThree()
{
    return 3;
}
#endif

__attribute__((visibility("default"))) int ZxEntryFour()
{
    return 4;
}

__attribute__((visibility("default"))) int ZxLibraryTag()
{
    return ZX_LIBRARY_TAG;
}
}
