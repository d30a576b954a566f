#include "lib/run.h"

// Hands all work to velmora::run; reaching main's end returns zero.
int main() {
    velmora::run();
}
