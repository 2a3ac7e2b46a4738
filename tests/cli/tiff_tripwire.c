/* Preloaded into irast by cli_startup_test.cpp: libtiff's functions on files,
 * defined first in the process, so that a call of the shared libtiff's (from
 * libgeotiff, or from a program linked with it) ends the process with a
 * message naming the function. irast's own libtiff, linked into it, does not
 * see these: irast exports no symbols for them to replace. */
#include <string.h>
#include <unistd.h>

#define TRIPWIRE_EXIT 86

static void Tripped(const char* function)
{
    static const char prefix[] = "tiff tripwire: the shared libtiff's ";
    static const char suffix[] = " was called\n";
    (void)!write(2, prefix, sizeof prefix - 1);
    (void)!write(2, function, strlen(function));
    (void)!write(2, suffix, sizeof suffix - 1);
    _exit(TRIPWIRE_EXIT);
}

/* The arguments are never looked at: each definition stops at its first call. */
#define TRIPWIRE(name)            \
    void* name(void)              \
    {                             \
        Tripped(#name);           \
        return 0;                 \
    }

TRIPWIRE(TIFFOpen)
TRIPWIRE(TIFFFdOpen)
TRIPWIRE(TIFFClientOpen)
TRIPWIRE(TIFFClose)
TRIPWIRE(TIFFGetField)
TRIPWIRE(TIFFVGetField)
TRIPWIRE(TIFFGetFieldDefaulted)
TRIPWIRE(TIFFSetField)
TRIPWIRE(TIFFVSetField)
TRIPWIRE(TIFFMergeFieldInfo)
TRIPWIRE(TIFFSetTagExtender)
TRIPWIRE(TIFFFindField)
TRIPWIRE(TIFFReadDirectory)
TRIPWIRE(TIFFWriteDirectory)
