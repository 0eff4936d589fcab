// Prints the agent library's version banner.
#include <cstdio>

#include "VqVersion.h"

int main()
{
    std::printf("%s\n", getProductVersion());
    return 0;
}
