#include "h264.h"

// Placeholder until the SEI writer lands.
extern "C" guint32 h264_insert_sei(guint8 *, const guint8 *, guint32) {
  g_error("h264_insert_sei: not built yet");
}
