// A library of our own that the external-call tests register and call:
// every argument kind by value and by reference, no arguments and 18
// arguments, a function that raises a C++ exception, one that faults, and
// a call counter.
#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace {
int32_t calls = 0;
}

extern "C" {

// "I": 42; counts its calls.
int32_t ExtNoArgs() {
  ++calls;
  return 42;
}

// "I": the calls of ExtNoArgs so far.
int32_t ExtCallCount() { return calls; }

// "I I I": a - b (so the order of the arguments shows).
int32_t ExtSubI(int32_t a, int32_t b) { return a - b; }

// "R R R": a / b.
double ExtDivR(double a, double b) { return a / b; }

// "I S": the length of the text.
int32_t ExtLength(const char* s) { return static_cast<int32_t>(std::strlen(s)); }

// "I O": the handle plus 1000.
int32_t ExtHandle(int32_t handle) { return handle + 1000; }

// "XVS": the text in capitals, and "!" appended.
void ExtShout(char* s) {
  for (char* p = s; *p != 0; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  std::strcat(s, "!");
}

// "RVRVI": doubles both numbers; answers their sum before.
double ExtTwice(double* r, int32_t* i) {
  const double before = *r + *i;
  *r *= 2;
  *i *= 2;
  return before;
}

// "IVI": the value it was given; sets it to -1.
int32_t ExtTake(int32_t* i) {
  const int32_t v = *i;
  *i = -1;
  return v;
}

// "R" followed by 9 pairs " I R": the sum of k times argument k.
double ExtWeighted18(int32_t a1, double a2, int32_t a3, double a4, int32_t a5, double a6, int32_t a7, double a8,
                     int32_t a9, double a10, int32_t a11, double a12, int32_t a13, double a14, int32_t a15,
                     double a16, int32_t a17, double a18) {
  return 1 * a1 + 2 * a2 + 3 * a3 + 4 * a4 + 5 * a5 + 6 * a6 + 7 * a7 + 8 * a8 + 9 * a9 + 10 * a10 + 11 * a11 +
         12 * a12 + 13 * a13 + 14 * a14 + 15 * a15 + 16 * a16 + 17 * a17 + 18 * a18;
}

// "XVR": writes 99 into its argument, then raises a C++ exception.
void ExtThrow(double* r) {
  *r = 99;
  throw std::runtime_error("ExtThrow");
}

// "X": a hardware fault, as a bad address would raise it.
void ExtFault() { std::raise(SIGSEGV); }

}  // extern "C"
