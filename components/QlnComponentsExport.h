// The export mark of the components' shared library (libquillon_components).
// The library is compiled with hidden visibility: only what carries this mark
// (the components' C++ interface) is exported, and a program that includes
// the headers imports the same names.
#pragma once

#define QLN_COMPONENTS_EXPORT __attribute__((visibility("default")))
