#include "tools/ipc_driver.h"

#include <iostream>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    return velmora::run_ipc_driver(arguments, std::cout, std::cerr);
}
