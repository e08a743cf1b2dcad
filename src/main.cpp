#include "shell/run.h"

int main(int argc, char** argv)
{
    return tovra::program_main(argc, argv);
}
