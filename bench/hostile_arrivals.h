#pragma once

// The hostile-text benchmark's whole arrivals (hostile_arrivals.cpp): the worst a peer can send,
// from the push on the socket to the frame, in the program's real window.

#include <QString>

namespace hostile {

// The screen side, a child process: the program's window signed in as the harness asked (the
// TAVO_BENCH_* environment of bench_session.h) with the chat open; it prints "ready", takes
// whatever comes, and prints its figures once the new row is laid out and 3 s have passed.
int runArrivalSide(const QString &caseName);

// The harness's part: a test server, and for every case and round a fresh pair of accounts with
// a chat of ordinary messages, a screen side, and the case's push once it is ready. Prints the
// medians over `rounds` (after one uncounted round); `only` picks one case. False when a side
// failed.
bool runArrivals(int rounds, const QString &only);

} // namespace hostile
