/* Plate engine, variant 3: finds licence plates in a car photo with a small
 * neural network built into the library, and writes an upright colour crop of
 * the full-size picture around each as "licplate_v3_<rank>.jpg" into a
 * results folder. */
#ifndef PLATEFINDV3_H
#define PLATEFINDV3_H

#include "common/engineexport.h"

/* getlicplate as common/engineexport.h describes it. The crop files are named
 * `folder` + "licplate_v3_" + rank + ".jpg", rank 0 being the best, numbered
 * without gaps, and all written at the end of the run. The same picture
 * always gives the same files. Several threads may call it at once. */
PLATEFIND_EXPORT int getlicplate(const char* picture, const char* folder);

#endif
