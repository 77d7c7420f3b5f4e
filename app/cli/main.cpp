// zanfer-update: the command-line front end of ZanferUpdate.
#include "app/cli/CliApp.h"

int main(int argc, char** argv) {
    return cli::RunCli(argc, argv);
}
