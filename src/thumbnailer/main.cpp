// vorbelconv-thumbnailer: the picture of a Vorbel map as a PNG, for the
// desktop's file managers.
#include <cstdio>

#include "thumbnailer.h"

int main(int argc, char** argv) { return vorbel::RunThumbnailer(argc, argv, stdout, stderr); }
