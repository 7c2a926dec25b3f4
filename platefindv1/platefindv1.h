/* Plate engine, variant 1: finds licence plates in a car photo by dense
 * vertical edges, refines each by flood fills and writes it as a 144 x 33
 * grey, equalised crop "licplate_v1_<index>.jpg" into a results folder. */
#ifndef PLATEFINDV1_H
#define PLATEFINDV1_H

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the picture at `picture` and writes one crop file per plate found,
 * named `folder` + "licplate_v1_" + candidate index + ".jpg" (the folder path
 * must end in "/" itself). Returns 1 when the run went through all candidates,
 * whether or not it wrote anything; -1 when the picture could not be read, a
 * crop could not be written or an error ended the run. Prints nothing. */
__attribute__((visibility("default"))) int getlicplate(const char* picture, const char* folder);

#ifdef __cplusplus
}
#endif

#endif
