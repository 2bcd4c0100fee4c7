#pragma once

// A short CD+G program made of valid graphics commands: it clears the screen, loads a palette,
// spells "tolvex" letter by letter and lays a colour bar under it.

#include <vector>

#include "subcode/format.h"

namespace tolvex::mkdump {

/// The program's packs at 300 packs a second, Q and P parity set, zero packs between commands.
std::vector<Pack> sample_program();

}  // namespace tolvex::mkdump
