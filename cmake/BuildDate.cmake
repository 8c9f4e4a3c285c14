# Writes the day of the build, as the compiler's __DATE__ gives it ("Dec 20
# 2026"), into a header, and rewrites the header only when the day changes.
# The compiler cache overlooks __DATE__ (precompiled headers need it to), so
# a unit that read __DATE__ could come from a cache entry made days before;
# a header whose text changes is part of what the cache compares.
# SOURCE_DATE_EPOCH, when set, gives the day instead of the clock.
#   cmake -DOUTPUT=<header> -P BuildDate.cmake
string(TIMESTAMP day "%b %d %Y")
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "#pragma once\n#define KESTROLIN_BUILD_DATE \"${day}\"\n" @ONLY)
