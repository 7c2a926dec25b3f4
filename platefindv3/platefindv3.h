/* Plate engine, variant 3: finds licence plates in a car photo with a small
 * neural network built into the library, and writes an upright colour crop of
 * the full-size picture around each as "licplate_v3_<rank>.jpg" into a
 * results folder. */
#ifndef PLATEFINDV3_H
#define PLATEFINDV3_H

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the picture at `picture` and writes one crop file per plate found,
 * named `folder` + "licplate_v3_" + rank + ".jpg" (the folder path must end in
 * "/" itself), rank 0 being the best, numbered without gaps. All files are
 * written at the end of the run. Returns 1 when the run went through all
 * crops, whether or not it found anything; -1 when the picture could not be
 * read, a crop could not be written or an error ended the run. Prints nothing.
 * The same picture always gives the same files. Several threads may call it
 * at once. */
__attribute__((visibility("default"))) int getlicplate(const char* picture, const char* folder);

#ifdef __cplusplus
}
#endif

#endif
