// The body of one instruction set's entry points: include after defining
// Lanes (the vector type) and kVectors (vectors advanced in lock-step).
// Internal to the fast kernel.

int groupSize() { return kVectors * Lanes::kLanes; }

void factorSpan(const uint8_t* hashes, int64_t count, bool ulvar, double* diags, int32_t* signs) {
  fast::factorSpan<Lanes, kVectors>(hashes, count, ulvar, diags, signs,
                                    threadWorkspace(groupWorkspaceBytes<Lanes, kVectors>()));
}

void buildSpan(const uint8_t* hashes, int64_t count, bool ulvar, double* matrices) {
  fast::buildSpan<Lanes, kVectors>(hashes, count, ulvar, matrices,
                                   threadWorkspace(groupWorkspaceBytes<Lanes, kVectors>()));
}

void luSpan(const double* matrices, int64_t count, double* diags, int32_t* signs) {
  fast::luSpan<Lanes, kVectors>(matrices, count, diags, signs,
                                threadWorkspace(groupWorkspaceBytes<Lanes, kVectors>()));
}

uint64_t chainOnly(bool ulvar, int64_t steps) {
  return ulvar ? fast::chainOnly<Lanes, kVectors, true>(steps)
               : fast::chainOnly<Lanes, kVectors, false>(steps);
}
