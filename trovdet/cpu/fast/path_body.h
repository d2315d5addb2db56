// The body of one instruction set's entry points: include after defining
// Lanes (the vector type), kVectors (vectors advanced in lock-step) and
// kGroups (groups built per round before factorising). Internal to the fast
// kernel.

int GroupSize() { return kGroups * kVectors * Lanes::kLanes; }

int ChainLanes() { return kVectors * Lanes::kLanes; }

void FactorSpan(const uint8_t* hashes, int64_t count, bool ulvar, double* diags, int32_t* signs,
                Workspace& ws) {
  fast::FactorSpan<Lanes, kVectors, kGroups>(
      hashes, count, ulvar, diags, signs,
      ws.Reserve(RoundWorkspaceBytes<Lanes, kVectors, kGroups>()));
}

void BuildSpan(const uint8_t* hashes, int64_t count, bool ulvar, double* matrices, Workspace& ws) {
  fast::BuildSpan<Lanes, kVectors, kGroups>(
      hashes, count, ulvar, matrices, ws.Reserve(RoundWorkspaceBytes<Lanes, kVectors, kGroups>()));
}

void LuSpan(const double* matrices, int64_t count, double* diags, int32_t* signs, Workspace& ws) {
  fast::LuSpan<Lanes>(matrices, count, diags, signs,
                      ws.Reserve(RoundWorkspaceBytes<Lanes, kVectors, kGroups>()));
}

uint64_t ChainOnly(bool ulvar, int64_t steps) {
  return ulvar ? fast::ChainOnly<Lanes, kVectors, true>(steps)
               : fast::ChainOnly<Lanes, kVectors, false>(steps);
}
