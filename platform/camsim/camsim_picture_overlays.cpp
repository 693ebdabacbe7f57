// Overlay layer of the simulated driver's picture.
#include "camsim_state.h"

namespace camsim {

void paint_overlays(State &, uint8_t *, int, int) {}

}  // namespace camsim
