// Vantrel: records part of the screen and shares it.

#include "app/run.h"

int main() { vantrel::run(); }
