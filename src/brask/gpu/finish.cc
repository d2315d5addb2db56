#include "brask/gpu/finish.h"

#include <cmath>

namespace gpu {

double sumLogs(const double* g) {
  double s0a = 0.0, s0b = 0.0, s1a = 0.0, s1b = 0.0;
  double s2a = 0.0, s2b = 0.0, s3a = 0.0, s3b = 0.0;
  for (int r = 0; r <= 16; r += 8) {
    s0a = s0a + g[r];
    s0b = s0b + g[r + 1];
    s1a = s1a + g[r + 2];
    s1b = s1b + g[r + 3];
    s2a = s2a + g[r + 4];
    s2b = s2b + g[r + 5];
    s3a = s3a + g[r + 6];
    s3b = s3b + g[r + 7];
  }
  s0a = s0a + s3a;
  s0b = s0b + s3b;
  s1a = s1a + s2a;
  s1b = s1b + s2b;
  s0a = s0a + g[24];
  s0b = s0b + g[25];
  s1a = s1a + g[26];
  s1b = s1b + g[27];
  s0a = s0a + s1a;
  s0b = s0b + s1b;
  s0a = s0a + g[28];
  s0b = s0b + g[29];
  return s0a + s0b;
}

double detFrom(const double* diag, double swapSign) {
  double s = swapSign;
  double g[30];
  for (int j = 0; j < 30; j++) {
    if (diag[j] < 0) s = -s;  // -0 and NaN do not count
    g[j] = std::log(std::fabs(diag[j]));
  }
  return std::exp(sumLogs(g)) * s;
}

}  // namespace gpu
