#include "service/manager_main.h"

int main(int argc, char **argv)
{
    return velmora::manager::managerMain(argc, argv);
}
