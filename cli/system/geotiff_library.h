// Whether libgeotiff, loaded on first use (geotiff_library.cpp), is there.
#pragma once

// The library's soname, for messages.
extern const char* const GEOTIFF_LIBRARY_NAME;

// Loads libgeotiff if it is not yet loaded; false when it cannot be (not
// installed, or without the functions irast calls).
bool GeoTiffLibraryLoaded();
