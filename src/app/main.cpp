#include "app/startup.h"

int main(int argc, char** argv)
{
    zorvik::app::leave_process(zorvik::app::run_application(argc, argv));
}
