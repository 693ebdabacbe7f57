#include "demo_sections.h"

void demo_codec_headers(const DemoContext &) {}
