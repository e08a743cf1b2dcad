#include "app/run.h"
#include "framework/gtk/create_app.h"

int main(int argc, char** argv)
{
    return tovra::program_main(argc, argv, fw::gtk::create_app);
}
