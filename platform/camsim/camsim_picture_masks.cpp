// Privacy mask layer of the simulated driver's picture.
#include "camsim_state.h"

namespace camsim {

void paint_masks(State &, uint8_t *, int, int) {}

}  // namespace camsim
