#pragma once

// Whether the client can work in its directory at all, asked at start-up before anything goes over
// the network: a directory where the client can neither create files nor rewrite client.cfg and
// queue.dat in place would only let it wait on the servers for an ID or a unit it could never keep.

// 0 when the current directory takes new files, or when client.cfg and the queue file both exist and
// can be written in place; else the code of the failed attempt to create a file (a code of
// base/file_save.h, for v3FileErrorText).
int CheckWorkableDirectory();
