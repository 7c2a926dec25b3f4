/* The engine's header and library used from C: a missing picture gives -1. */
#include "platefindv1/platefindv1.h"

int main(void)
{
    return getlicplate("/nonexistent/picture.jpg", "/nonexistent/") == -1 ? 0 : 1;
}
