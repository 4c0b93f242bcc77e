/*
 * Times a scope on the steady clock and, if BRIVEL_TRACE was set when first checked, prints its
 * label and milliseconds to stderr at its end.
 */
#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>
namespace difftrace {
inline double nowMs() { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
inline bool on() { static bool v = std::getenv("BRIVEL_TRACE") != nullptr; return v; }
struct T { const char* what; double t0 = nowMs(); ~T() { if (on()) std::fprintf(stderr, "TRACE %s %.3f\n", what, nowMs() - t0); } };
}
