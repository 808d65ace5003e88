#pragma once
// The functions of tsm_delay_probe.dll, which the library-search tests delay-load: each gives back
// what it was passed, so that a test sees each argument arrive whole on the call that loads the DLL.
// One is called through its import slot (dllimport, as the system's headers declare their
// functions), the other through its stub.

#ifdef TSM_DELAY_PROBE_DLL
#define TSM_PROBE_IMPORTED __declspec(dllexport)
#define TSM_PROBE_LINKED __declspec(dllexport)
#else
#define TSM_PROBE_IMPORTED __declspec(dllimport)
#define TSM_PROBE_LINKED
#endif

extern "C" {

// What tsm_probe_mixed() was passed.
struct ProbeArguments {
  double second;
  int third;
  float fourth;
  double fifth;
  int sixth;
};

// The four arguments (in xmm0 to xmm3) as one number: first * 1000 + second * 100 + third * 10 +
// fourth.
TSM_PROBE_IMPORTED double tsm_probe_floats(double first, float second, double third, float fourth);

// Writes its other arguments to `out`: rcx, xmm1, r8, xmm3, then two on the stack.
TSM_PROBE_LINKED void tsm_probe_mixed(ProbeArguments* out, double second, int third, float fourth, double fifth,
                                      int sixth);
}
