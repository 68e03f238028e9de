#include "cli/version.hpp"

#include <tabtoolsversion.h> // made by the build, in its folder

const char* buildversion() { return TABTOOLS_BUILD_VERSION; }
