/*
 * ORs the error bits of a chain's elements into one mask, 0 for an empty chain.
 */
#include "zepcheck/tls/certificate_records.h"

uint32_t elementErrors(const std::vector<ChainElement>& chain) {
    uint32_t errors = 0;
    for (const ChainElement& element : chain) {
        errors |= element.errors;
    }
    return errors;
}
