/* Plate engine, variant 1: finds licence plates in a car photo by dense
 * vertical edges, refines each by flood fills and writes it as a 144 x 33
 * grey, equalised crop "licplate_v1_<index>.jpg" into a results folder. */
#ifndef PLATEFINDV1_H
#define PLATEFINDV1_H

#include "common/engineexport.h"

/* getlicplate as common/engineexport.h describes it. The crop files are named
 * `folder` + "licplate_v1_" + candidate index + ".jpg", the index among all
 * the candidates found, so that the numbers have gaps where one was not kept. */
PLATEFIND_EXPORT int getlicplate(const char* picture, const char* folder);

#endif
