// The file deleter: its global state, shared by the entry, the confirmation
// and the walk, and its operations.
#pragma once

#include <cstdint>

int zaptree_main(int argc, char** argv);
