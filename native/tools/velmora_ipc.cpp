#include <cstdio>

int main() {
    std::fputs("usage: velmora-ipc [--data-dir DIR] COMMAND [ARGS_JSON]\n", stderr);
    return 2;
}
