// The yes/no prompt.
#pragma once

int yesno_main(int argc, char** argv);
