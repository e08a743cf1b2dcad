// Prints the injected page script as setup prepares it for the origin given as argument.
#include "shell/injected_script.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: dump_injected_script <origin>\n");
        return 2;
    }
    auto origin = url::Url::parse(argv[1]);
    if (!origin) {
        std::fprintf(stderr, "not a URL: %s\n", argv[1]);
        return 2;
    }
    std::fputs(tovra::prepare_injected_script(*origin).c_str(), stdout);
    return 0;
}
