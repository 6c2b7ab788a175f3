#include "core/startup.h"

int main(int argc, char **argv) {
    return lantern::LanternMain(argc, argv);
}
