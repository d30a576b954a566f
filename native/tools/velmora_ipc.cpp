/*
 * Entry point: makes the standard streams binary, collects the arguments through the platform
 * layer, and returns run_ipc_driver's exit status.
 */
#include "tools/ipc_driver.h"

#include "platform/console.h"

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    velmora::platform::use_binary_standard_streams();
    const std::vector<std::string> given = velmora::platform::program_arguments(argc, argv);
    const std::vector<std::string_view> arguments(given.begin(), given.end());
    return velmora::run_ipc_driver(arguments, std::cout, std::cerr);
}
