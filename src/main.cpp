// Lumenary's entry point. The program's start-up grows here as its subsystems arrive.
#include "foundation/LogFile.h"

#include <cstdio>

int main()
{
    printf("Lumenary\n");
    return 0;
}
