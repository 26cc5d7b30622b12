#include "app/startup.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const int rc = zorvik::app::run_application(argc, argv);
    std::fflush(stdout);
    // Leave without running static destructors: a background upload that is
    // still in flight must not meet torn-down globals.
    std::_Exit(rc);
}
