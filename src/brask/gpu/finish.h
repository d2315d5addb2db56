// Determinant finishing: from 30 pivots and a swap sign to the determinant,
// by logarithms summed in one fixed association and an exponential. Used for
// every result of a device batch and, through Det, by the CPU determinant, so
// both paths run the same rounded operations.
#pragma once

namespace gpu {

// The sum of g[0..29] (values after the 30th are ignored) in the association
// of a four-accumulator, two-lane vector sum; each partial sum starts at +0.
double sumLogs(const double* g);

// The determinant from the pivots diag[0..29] and swapSign (+1.0 or -1.0):
// exp(sumLogs(ln|u_j|)) with the sign flipped once per negative pivot.
// Zero pivots give a signed zero; a NaN pivot gives NaN.
double detFrom(const double* diag, double swapSign);

}  // namespace gpu
