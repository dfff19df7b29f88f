// Boost.JSON's compiled part, for a build without Boost's libraries: its
// sources are included here, in exactly one file.
#include <boost/json/src.hpp>
