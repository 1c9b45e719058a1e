// A shared object that is no module: it has no entry.
extern "C" int TelvoriaSomethingElse()
{
    return 1;
}
