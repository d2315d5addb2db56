// The body of one instruction set's entry points: include after defining
// Lanes (the vector type), kVectors (vectors advanced in lock-step) and
// kGroups (groups built per round before factorising). Internal to the fast
// kernel.

int groupSize() { return kGroups * kVectors * Lanes::kLanes; }

int chainLanes() { return kVectors * Lanes::kLanes; }

void factorSpan(const uint8_t* hashes, int64_t count, bool ulvar, double* diags, int32_t* signs) {
  fast::factorSpan<Lanes, kVectors, kGroups>(
      hashes, count, ulvar, diags, signs,
      threadWorkspace(roundWorkspaceBytes<Lanes, kVectors, kGroups>()));
}

void buildSpan(const uint8_t* hashes, int64_t count, bool ulvar, double* matrices) {
  fast::buildSpan<Lanes, kVectors, kGroups>(
      hashes, count, ulvar, matrices,
      threadWorkspace(roundWorkspaceBytes<Lanes, kVectors, kGroups>()));
}

void luSpan(const double* matrices, int64_t count, double* diags, int32_t* signs) {
  fast::luSpan<Lanes>(matrices, count, diags, signs,
                      threadWorkspace(roundWorkspaceBytes<Lanes, kVectors, kGroups>()));
}

uint64_t chainOnly(bool ulvar, int64_t steps) {
  return ulvar ? fast::chainOnly<Lanes, kVectors, true>(steps)
               : fast::chainOnly<Lanes, kVectors, false>(steps);
}
