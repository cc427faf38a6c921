// The library the needing ones are linked with.
extern "C" int ZxNeededTag()
{
    return 7;
}
