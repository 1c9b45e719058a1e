// A module built for an interface version this program does not have.
struct TOldTable {
    int Version = 0;
};

extern "C" __attribute__((visibility("default"))) const void *TelvoriaModuleEntry()
{
    static const TOldTable table;
    return &table;
}
