/* Plate engine, variant 2: finds licence plates in a car photo by joined runs
 * of vertical edges in a 320 x 240 copy, ranks them by shape and colour and
 * writes an upright, black-and-white crop of the full-size picture around
 * each as "licplate_v2_<rank>.jpg" into a results folder. */
#ifndef PLATEFINDV2_H
#define PLATEFINDV2_H

#include "common/engineexport.h"

/* getlicplate as common/engineexport.h describes it. The crop files are named
 * `folder` + "licplate_v2_" + rank + ".jpg", rank 0 being the best, numbered
 * without gaps, and all written at the end of the run. The same picture
 * always gives the same files. */
PLATEFIND_EXPORT int getlicplate(const char* picture, const char* folder);

#endif
