// libFuzzer entry over the configuration parsers.
#include "VqConfigFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return VqFuzzConfigParsers(data, size);
}
