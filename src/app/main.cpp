/*
 * Passes the command line to run_application and returns its exit status.
 */
#include "app/startup.h"

int main(int argc, char** argv) { return zorvik::app::run_application(argc, argv); }
