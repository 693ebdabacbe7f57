#include "demo_sections.h"

void demo_overlays(const DemoContext &) {}
