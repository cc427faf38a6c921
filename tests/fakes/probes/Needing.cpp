// A library that needs another one: the call keeps the link.
extern "C" int ZxNeededTag();

extern "C" int ZxNeedingTag()
{
    return ZxNeededTag() + 1;
}
