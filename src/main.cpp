// Vantrel: records part of the screen and shares it.

#include "lib/run.h"

int main() { vantrel::run(); }
