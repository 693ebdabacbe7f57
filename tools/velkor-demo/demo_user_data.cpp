#include "demo_sections.h"

void demo_user_data(const DemoContext &) {}
