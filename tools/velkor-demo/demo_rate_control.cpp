#include "demo_sections.h"

void demo_rate_control(const DemoContext &) {}
