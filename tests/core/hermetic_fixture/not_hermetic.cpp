// What the core must never contain: an allocation and a writable global. The
// hermetic check is run on this library too and must refuse it, so that a
// check that has gone blind fails the suite.
#include <cstdlib>

int callsSoFar;

void* AllocateAndCount()
{
    ++callsSoFar;
    return std::malloc(16);
}
