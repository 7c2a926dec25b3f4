/* What the plate engines' C headers share: the export macro of the one symbol
 * an engine's shared library exports, and the contract that every engine's
 * getlicplate keeps. Each engine's own header adds what it finds and how its
 * crop files are named and numbered. Plain C, for C and C++ callers alike. */
#ifndef PLATEFIND_ENGINEEXPORT_H
#define PLATEFIND_ENGINEEXPORT_H

/* An engine's entry: visible, with C linkage, while all else in the library
 * is built hidden (and common/exports.map exports getlicplate alone). */
#ifdef __cplusplus
#define PLATEFIND_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define PLATEFIND_EXPORT __attribute__((visibility("default")))
#endif

/* int getlicplate(const char* picture, const char* folder), as each engine
 * declares it: reads the picture at `picture` and writes one crop file per
 * plate found, named `folder` + the engine's prefix + a number + ".jpg" (the
 * folder path must end in "/" itself). Returns 1 when the run went through,
 * whether or not it found anything; -1 when the picture could not be read, a
 * crop could not be written or an error ended the run. Prints nothing. */

#endif
