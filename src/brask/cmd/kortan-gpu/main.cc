// kortan-gpu: the VESK Ambrel trov GPU pool miner.
#include "brask/cmd/kortan-gpu/startup.h"

int main(int argc, char** argv) { return kortan::Run(argc, argv); }
