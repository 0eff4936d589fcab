// libFuzzer entry over the connection API's frame reassembly.
#include "VqFrameFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return VqFuzzConapiFrames(data, size);
}
