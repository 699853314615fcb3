/*
 * Starts the program by passing its arguments to ClientEntry, which never returns.
 */
#include "client/entry.h"

int main(int argc, char** argv) { ClientEntry(argc, argv); }
