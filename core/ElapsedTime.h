#pragma once

#include <string>

/// The running time of a recording as people read it on a clock: whole minutes (not wrapped into
/// hours), a colon and two digits of seconds. Fractions are dropped and a negative time (a start
/// in the future) reads 0:00. 61 s gives "1:01", 3725 s "62:05".
std::string elapsedClock(double seconds);
