/*
 * Inverts field elements through the log tables: 2 gives EXP[62] = 33.
 */
#include "ecc/gf64.h"

#include "platform/fatal.h"

namespace tolvex {

Gf64 gf_inv(Gf64 b) {
  if (b == 0) throw FatalError{"gf division by zero"};
  return EXP[GROUP_ORDER - LOG[b]];
}

}  // namespace tolvex
