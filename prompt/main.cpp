#include "platform/host/host.h"
#include "prompt/prompt.h"

int main(int argc, char** argv) { host::run({"yesno", yesno_main, false}, argc, argv); }
