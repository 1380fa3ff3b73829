// Lumenary's entry point.
#include "core/ProcessEntry.h"

int main()
{
    return RunProgram();
}
