#include "cpu/fast/seed_chain.h"

namespace trovdet::fast {

const uint64_t kStepConstValues[11] = {
    kCompl, kMinus4, kNegFix, kAqLess1, 16 * kSeedA, kDiv6, kSeedA - 1, kLow48, 0x8000, 0xFFFF, 1,
};

}  // namespace trovdet::fast
