#include "deleter/deleter.h"
#include "platform/host/host.h"

int main(int argc, char** argv) { host::run({"zaptree", zaptree_main, true}, argc, argv); }
