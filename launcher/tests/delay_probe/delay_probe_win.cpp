// tsm_delay_probe.dll (see delay_probe_win.hpp).

#define TSM_DELAY_PROBE_DLL
#include "delay_probe_win.hpp"

double tsm_probe_floats(double first, float second, double third, float fourth) {
  return first * 1000 + second * 100 + third * 10 + fourth;
}

void tsm_probe_mixed(ProbeArguments* out, double second, int third, float fourth, double fifth, int sixth) {
  *out = ProbeArguments{second, third, fourth, fifth, sixth};
}
