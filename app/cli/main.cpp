// zanfer-update: the command-line front end of ZanferUpdate.
#include <string>
#include <vector>

#include "app/cli/CliApp.h"
#include "platform/Terminal.h"

int main(int argc, char** argv) {
    // Names of files and folders arrive and are shown as they are, in any script.
    const platform::Utf8Console console;
    const std::vector<std::string> arguments = platform::ProgramArguments(argc, argv);
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments) {
        pointers.push_back(argument.c_str());
    }
    return cli::RunCli(static_cast<int>(pointers.size()), pointers.data());
}
