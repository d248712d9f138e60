#include "run/run.h"

int main(int argc, char** argv) { return veskaron::run_main(argc, argv); }
