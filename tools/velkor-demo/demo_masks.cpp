#include "demo_sections.h"

void demo_masks(const DemoContext &) {}
