// Exports the number 42 under an unmangled name, visible to run-time lookup.
extern "C" __attribute__((visibility("default"))) int VqTestCompanionAnswer()
{
    return 42;
}
